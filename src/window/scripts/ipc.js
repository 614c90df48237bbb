// The native side listens for script messages under the name "ipc". Pages get
// a frozen `window.ipc` so that later scripts (or the page) cannot swap the
// channel out from under the bridge.
Object.defineProperty(window, 'ipc', {
  value: Object.freeze({
    postMessage: function (message) {
      window.webkit.messageHandlers.ipc.postMessage(message);
    },
  }),
  writable: false,
  configurable: false,
  enumerable: false,
});
