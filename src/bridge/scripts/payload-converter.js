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
//
// Probing for a Map's or an ArrayBuffer's slots throws and catches a TypeError
// for every value without them, and each costs an invocation's round trip
// about 20 µs. So only values that can hold those slots are probed: objects
// other than arrays whose prototype is neither Object.prototype nor null. A
// Map or buffer has another prototype unless the page re-parented it itself;
// such a value then travels as the plain object it claims to be.
(function () {
  const uncurry = __RAW_uncurry__;
  const getter = (proto, name) => uncurry(Object.getOwnPropertyDescriptor(proto, name).get);
  const stringify = JSON.stringify;
  const defineProperty = Object.defineProperty;
  const mapForEach = uncurry(Map.prototype.forEach);
  const isArray = Array.isArray;
  const isView = ArrayBuffer.isView;
  const getPrototypeOf = Object.getPrototypeOf;
  const ObjectPrototype = Object.prototype;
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

  // Whether a Map or an ArrayBuffer could be behind this object (see above).
  function mayBeMapOrBuffer(value) {
    if (isArray(value)) return false;
    const prototype = getPrototypeOf(value);
    return prototype !== ObjectPrototype && prototype !== null;
  }

  // A Map's entries as a plain object, as Object.fromEntries would make it,
  // but walked by the Map's own forEach: fromEntries goes through the
  // iterator protocol, whose methods the page may have replaced.
  function entriesOf(map) {
    const object = {};
    mapForEach(map, (item, key) => {
      defineProperty(object, key, { __proto__: null, value: item, writable: true, enumerable: true, configurable: true });
    });
    return object;
  }

  function bytesOf(view) {
    const bytes = [];
    const length = typedArrayLength(view);
    for (let i = 0; i < length; i += 1) bytes[i] = view[i];
    return bytes;
  }

  function replacer(_key, value) {
    if (value === null || typeof value !== 'object') {
      return value;
    }
    if (isUint8Array(value)) {
      return bytesOf(value);
    }
    if (mayBeMapOrBuffer(value)) {
      if (isMap(value)) {
        return entriesOf(value);
      }
      if (isArrayBuffer(value)) {
        return bytesOf(new NativeUint8Array(value));
      }
    }
    // Page classes describe their own wire form through this method.
    if (typeof value.__BRIDGE_TO_IPC_KEY__ === 'function') {
      return value.__BRIDGE_TO_IPC_KEY__();
    }
    return value;
  }

  function toJson(value) {
    return stringify(value, replacer);
  }

  function convert(payload) {
    const buffer = payload !== null && typeof payload === 'object' && mayBeMapOrBuffer(payload) && isArrayBuffer(payload);
    if (buffer || isView(payload) || isArray(payload)) {
      return { contentType: 'application/octet-stream', data: payload };
    }
    return { contentType: 'application/json', data: toJson(payload) };
  }

  return Object.freeze({ __proto__: null, convert, toJson });
})()
