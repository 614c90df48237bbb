// `window.ipc`: the page's way to the native script-message handler.
//
// The handler itself is not in the page's reach: the window shell registers it
// in a script world of its own, where only the shell's relay (injected into
// the top-level document alone) can call it. At document start the relay
// hands this script one end of a MessageChannel through a window message; the
// listener below takes it before any page script can listen, and keeps it in
// this closure. Frames get neither the relay nor this script, so nothing they
// post reaches the native side, and what the relay forwards carries the URL of
// the document that posted it.
//
// Everything used after document start is captured now: a page that later
// replaces event, message or array built-ins sees no message text (which
// carries the invoke key) and cannot redirect it.
(function () {
  // uncurry(f)(self, ...args) calls f with `self` as `this`, without looking
  // anything up on Function.prototype at call time.
  const uncurry = Function.prototype.bind.bind(Function.prototype.call);
  const addEventListener = uncurry(EventTarget.prototype.addEventListener);
  const removeEventListener = uncurry(EventTarget.prototype.removeEventListener);
  const stopImmediatePropagation = uncurry(Event.prototype.stopImmediatePropagation);
  const getter = (proto, name) => uncurry(Object.getOwnPropertyDescriptor(proto, name).get);
  const eventData = getter(MessageEvent.prototype, 'data');
  const eventSource = getter(MessageEvent.prototype, 'source');
  const eventPorts = getter(MessageEvent.prototype, 'ports');
  const portPostMessage = uncurry(MessagePort.prototype.postMessage);
  const ownWindow = window;

  let port = null;
  // Texts posted before the port arrives, in order. A prototype-less record:
  // storing into it cannot reach a setter a page put on Array.prototype.
  let waiting = Object.create(null);
  let waitingCount = 0;

  function takePort(event) {
    if (eventSource(event) !== ownWindow || eventData(event) !== '__BRIDGE_IPC_PORT__') return;
    const ports = eventPorts(event);
    if (ports.length !== 1) return;
    stopImmediatePropagation(event);
    removeEventListener(ownWindow, 'message', takePort, true);
    port = ports[0];
    for (let i = 0; i < waitingCount; i += 1) portPostMessage(port, waiting[i]);
    waiting = null;
  }
  addEventListener(ownWindow, 'message', takePort, true);

  function postMessage(message) {
    if (port !== null) {
      portPostMessage(port, message);
    } else {
      waiting[waitingCount] = message;
      waitingCount += 1;
    }
  }

  Object.defineProperty(window, 'ipc', {
    value: Object.freeze({ postMessage }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
