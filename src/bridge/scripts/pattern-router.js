// Pattern router: part of the core script. Installs `__BRIDGE_INTERNALS__.ipc`,
// through which every invocation leaves the page. The brownfield pattern hands
// the message straight to the transport; the isolation pattern first passes it
// through a sandboxed frame that may rewrite it; any other state refuses.
(function () {
  const patternName = window.__BRIDGE_INTERNALS__.__BRIDGE_PATTERN__.pattern;
  const isolationOrigin = __TEMPLATE_isolation_origin__;
  const isolationFrameId = '__bridge_isolation__';

  // Turns page objects into their wire form the way the transport's converter
  // would, so the isolation frame sees plain data it can structurally clone.
  function toIpcValue(value) {
    if (value === null || typeof value !== 'object') {
      return value;
    }
    if (typeof value.__BRIDGE_TO_IPC_KEY__ === 'function') {
      return value.__BRIDGE_TO_IPC_KEY__();
    }
    if (Array.isArray(value)) {
      return value.map(toIpcValue);
    }
    const prototype = Object.getPrototypeOf(value);
    if (prototype === Object.prototype || prototype === null) {
      return Object.fromEntries(Object.entries(value).map(([key, item]) => [key, toIpcValue(item)]));
    }
    return value;
  }

  function isolationRouter() {
    const pending = [];
    let frameReady = false;

    // The frame must be ours and still show the isolation origin; anything else
    // would receive invocations it has no business seeing.
    function isolationWindow() {
      const frame = document.getElementById(isolationFrameId);
      if (!(frame instanceof HTMLIFrameElement) || !isolationOrigin || !frame.src.startsWith(isolationOrigin)) {
        console.error('Isolation pattern: the isolation frame is missing or does not show the isolation origin');
        return null;
      }
      return frame.contentWindow;
    }

    function sendToFrame(message) {
      const target = isolationWindow();
      if (target) {
        target.postMessage(message, '*');
      }
    }

    window.addEventListener('message', (event) => {
      const target = isolationWindow();
      // Only the isolation frame may answer; a message from any other window is
      // not an invocation.
      if (!target || event.source !== target) {
        return;
      }
      if (event.data === '__BRIDGE_ISOLATION_READY__') {
        frameReady = true;
        pending.splice(0).forEach(sendToFrame);
        return;
      }
      const message = event.data;
      const payload = message && message.payload;
      const keys = payload && typeof payload === 'object' ? Object.keys(payload).sort() : [];
      if (keys.length === 3 && keys[0] === 'contentType' && keys[1] === 'nonce' && keys[2] === 'payload') {
        window.__BRIDGE_INTERNALS__.postMessage(message);
      } else {
        console.error('Isolation pattern: the isolation frame sent a malformed message', message);
      }
    });

    return function (message) {
      if (!message || typeof message !== 'object' || !('callback' in message) || !('error' in message)) {
        console.error('Isolation pattern: the message lacks its callback or error id', message);
        return;
      }
      const converted = { ...message, payload: toIpcValue(message.payload) };
      if (frameReady) {
        sendToFrame(converted);
      } else {
        pending.push(converted);
      }
    };
  }

  let route;
  if (patternName === 'brownfield') {
    route = function (message) {
      window.__BRIDGE_INTERNALS__.postMessage(message);
    };
  } else if (patternName === 'isolation') {
    route = isolationRouter();
  } else if (patternName === 'error') {
    route = function () {
      console.error('The security pattern failed to initialise; invocations are not sent');
    };
  } else {
    route = function () {
      console.error(`Unknown security pattern "${patternName}"; invocations are not sent`);
    };
  }

  Object.defineProperty(window.__BRIDGE_INTERNALS__, 'ipc', { value: Object.freeze(route) });
})();
