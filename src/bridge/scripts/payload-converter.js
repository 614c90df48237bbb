// Payload converter: an expression spliced into the transport script, giving
// `convert` (how a payload travels: binary data and byte arrays as a raw body,
// everything else as JSON text) and `toJson` (the JSON form alone, with the
// types JSON cannot express turned into plain values).
//
// It runs on the page's own values, so page code (a `toJSON`, a wire-form
// method) may run during a conversion. The built-ins it relies on are captured
// at document start, and values are recognised by what they are (their
// internal slots) rather than by `instanceof`, which a page can answer for any
// constructor.
(function () {
  const uncurry = Function.prototype.bind.bind(Function.prototype.call);
  const getter = (proto, name) => uncurry(Object.getOwnPropertyDescriptor(proto, name).get);
  const stringify = JSON.stringify;
  const fromEntries = Object.fromEntries;
  const isArray = Array.isArray;
  const isView = ArrayBuffer.isView;
  const NativeUint8Array = Uint8Array;
  const TypedArrayPrototype = Object.getPrototypeOf(Uint8Array.prototype);
  const typedArrayTag = getter(TypedArrayPrototype, Symbol.toStringTag);
  const typedArrayLength = getter(TypedArrayPrototype, 'length');
  const arrayBufferByteLength = getter(ArrayBuffer.prototype, 'byteLength');
  const mapSize = getter(Map.prototype, 'size');

  // A getter that only works on its own kind of object tells the kind.
  const hasSlotsOf = (slotGetter) => (value) => {
    try {
      slotGetter(value);
      return true;
    } catch (e) {
      return false;
    }
  };
  const isMap = hasSlotsOf(mapSize);
  const isArrayBuffer = hasSlotsOf(arrayBufferByteLength);
  const isUint8Array = (value) => typedArrayTag(value) === 'Uint8Array';

  function bytesOf(view) {
    const bytes = [];
    const length = typedArrayLength(view);
    for (let i = 0; i < length; i += 1) bytes[i] = view[i];
    return bytes;
  }

  function replacer(_key, value) {
    if (isMap(value)) {
      return fromEntries(value);
    }
    if (isUint8Array(value)) {
      return bytesOf(value);
    }
    if (isArrayBuffer(value)) {
      return bytesOf(new NativeUint8Array(value));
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
    if (isArrayBuffer(payload) || isView(payload) || isArray(payload)) {
      return { contentType: 'application/octet-stream', data: payload };
    }
    return { contentType: 'application/json', data: toJson(payload) };
  }

  return Object.freeze({ __proto__: null, convert, toJson });
})()
