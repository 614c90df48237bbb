// The relay between `window.ipc` and the native script-message handler.
//
// It runs in a script world of the shell's own, injected at document start
// into the top-level document only; the handler is registered in that world
// alone, so neither the page's scripts nor any frame can post to it directly.
// The page side (`window.ipc`, in the page's world) receives one end of a
// MessageChannel through a window message and sends its texts through it; the
// relay forwards each with this document's URL. Page scripts cannot change
// anything in this world, so the URL is the one of the document that posted,
// read when it posted, never a later page's.
(function () {
  const handler = window.webkit.messageHandlers.ipc;
  const channel = new MessageChannel();
  channel.port1.onmessage = (event) => {
    handler.postMessage({ url: window.location.href, message: event.data });
  };
  window.postMessage('__BRIDGE_IPC_PORT__', '*', [channel.port2]);
})();
