// Payload converter: an expression spliced into the transport script, giving
// `convert` (how a payload travels: binary data and byte arrays as a raw body,
// everything else as JSON text) and `toJson` (the JSON form alone, with the
// types JSON cannot express turned into plain values).
//
// It runs on the page's own values, so page code (a `toJSON`, a wire-form
// method) may run during a conversion; the built-ins it relies on are the ones
// captured at document start.
(function () {
  const stringify = JSON.stringify;
  const fromEntries = Object.fromEntries;
  const arrayFrom = Array.from;
  const isArray = Array.isArray;
  const isView = ArrayBuffer.isView;
  const NativeMap = Map;
  const NativeUint8Array = Uint8Array;
  const NativeArrayBuffer = ArrayBuffer;

  function replacer(_key, value) {
    if (value instanceof NativeMap) {
      return fromEntries(value);
    }
    if (value instanceof NativeUint8Array) {
      return arrayFrom(value);
    }
    if (value instanceof NativeArrayBuffer) {
      return arrayFrom(new NativeUint8Array(value));
    }
    // Page classes describe their own wire form through this method.
    if (value !== null && typeof value === 'object' && typeof value.__BRIDGE_TO_IPC_KEY__ === 'function') {
      return value.__BRIDGE_TO_IPC_KEY__();
    }
    return value;
  }

  function toJson(value) {
    return stringify(value, replacer);
  }

  function convert(payload) {
    if (payload instanceof NativeArrayBuffer || isView(payload) || isArray(payload)) {
      return { contentType: 'application/octet-stream', data: payload };
    }
    return { contentType: 'application/json', data: toJson(payload) };
  }

  return Object.freeze({ __proto__: null, convert, toJson });
})()
