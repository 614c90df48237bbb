// Core: one function evaluated at once that builds the page side of the
// bridge: the optional prototype freeze, the security pattern and its router,
// the callback registry with `invoke`, and the event listener initialisation.
// Keeping them in one function keeps their helpers out of the page's globals.
(function () {
  __RAW_freeze_prototype__

  __RAW_pattern__

  __RAW_pattern_router__

  const osName = __TEMPLATE_os_name__;
  const protocolScheme = __TEMPLATE_protocol_scheme__;
  const callbacks = new Map();

  // Built-ins used after document start, captured before any page script
  // runs, so that a page replacing them changes neither the ids drawn nor the
  // command a request names.
  const uncurry = __RAW_uncurry__;
  const getRandomValues = crypto.getRandomValues.bind(crypto);
  const NativeUint32Array = Uint32Array;
  const NativePromise = Promise;
  const encode = encodeURIComponent;
  const mapGet = uncurry(Map.prototype.get);
  const mapHas = uncurry(Map.prototype.has);
  const mapSet = uncurry(Map.prototype.set);
  const mapDelete = uncurry(Map.prototype.delete);
  const nativeSetInterval = setInterval;
  const nativeClearInterval = clearInterval;

  // Ids are drawn from the system's random source a batch at a time: one
  // call for every 64 ids instead of one each. An id still registered is
  // drawn again: with thousands of invocations in flight two random ids meet
  // often enough (20,000 ids: one time in twenty), and a shared id would
  // hand one invocation's answer to the other and leave the first unanswered.
  const ids = new NativeUint32Array(64);
  let nextId = ids.length;
  function uid() {
    let id;
    do {
      if (nextId === ids.length) {
        getRandomValues(ids);
        nextId = 0;
      }
      id = ids[nextId];
      nextId += 1;
    } while (mapHas(callbacks, id));
    return id;
  }

  function unregisterCallback(id) {
    mapDelete(callbacks, id);
  }

  function transformCallback(callback, once = false) {
    const id = uid();
    mapSet(callbacks, id, (data) => {
      if (once) {
        unregisterCallback(id);
      }
      return callback && callback(data);
    });
    return id;
  }

  function runCallback(id, data) {
    const callback = mapGet(callbacks, id);
    if (callback) {
      callback(data);
    } else {
      console.warn(
        `[bridge] Couldn't find callback id ${id}. This can happen when the page was reloaded ` +
          'while a native asynchronous operation was still running.'
      );
    }
  }

  function convertFileSrc(filePath, protocol = 'asset') {
    const path = encode(filePath);
    return osName === 'windows' || osName === 'android'
      ? `${protocolScheme}://${protocol}.localhost/${path}`
      : `${protocol}://localhost/${path}`;
  }

  // Invocations made before the router exists wait here, in order, and are
  // flushed together once it appears. A record without a prototype, so that
  // no array method the page replaced takes part.
  let queued = { __proto__: null, length: 0 };
  let queueTimer = null;

  function routerReady() {
    return typeof window.__BRIDGE_INTERNALS__.ipc === 'function';
  }

  // An invocation that cannot be sent (a payload or header the converter
  // cannot carry, a name that cannot be encoded) fails at once through
  // `fail`, and neither of its callback ids stays behind.
  function route(message, fail) {
    try {
      window.__BRIDGE_INTERNALS__.ipc(message);
    } catch (e) {
      unregisterCallback(message.callback);
      unregisterCallback(message.error);
      fail(e);
    }
  }

  function send(message, fail) {
    if (queued.length === 0 && routerReady()) {
      route(message, fail);
      return;
    }
    queued[queued.length] = { __proto__: null, message, fail };
    queued.length += 1;
    if (queueTimer === null) {
      queueTimer = nativeSetInterval(() => {
        if (routerReady()) {
          nativeClearInterval(queueTimer);
          queueTimer = null;
          const flushed = queued;
          queued = { __proto__: null, length: 0 };
          for (let i = 0; i < flushed.length; i += 1) route(flushed[i].message, flushed[i].fail);
        }
      }, 50);
    }
  }

  function invoke(cmd, payload = {}, options) {
    return new NativePromise((resolve, reject) => {
      const callback = transformCallback((result) => {
        resolve(result);
        unregisterCallback(error);
      }, true);
      const error = transformCallback((failure) => {
        reject(failure);
        unregisterCallback(callback);
      }, true);
      send({ cmd, callback, error, payload, options }, reject);
    });
  }

  const members = { convertFileSrc, transformCallback, unregisterCallback, runCallback, callbacks, invoke };
  for (const [name, value] of Object.entries(members)) {
    Object.defineProperty(window.__BRIDGE_INTERNALS__, name, { value });
  }

  __RAW_event_registry__
})();
