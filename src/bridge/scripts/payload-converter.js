// Payload converter: a function expression spliced into the transport script.
// It decides how a payload travels: binary data and byte arrays as a raw body,
// everything else as JSON text with the types JSON cannot express turned into
// plain values.
(function () {
  function replacer(_key, value) {
    if (value instanceof Map) {
      return Object.fromEntries(value);
    }
    if (value instanceof Uint8Array) {
      return Array.from(value);
    }
    if (value instanceof ArrayBuffer) {
      return Array.from(new Uint8Array(value));
    }
    // Page classes describe their own wire form through this method.
    if (value !== null && typeof value === 'object' && typeof value.__BRIDGE_TO_IPC_KEY__ === 'function') {
      return value.__BRIDGE_TO_IPC_KEY__();
    }
    return value;
  }

  return function convertPayload(payload) {
    if (payload instanceof ArrayBuffer || ArrayBuffer.isView(payload) || Array.isArray(payload)) {
      return { contentType: 'application/octet-stream', data: payload };
    }
    return { contentType: 'application/json', data: JSON.stringify(payload, replacer) };
  };
})()
