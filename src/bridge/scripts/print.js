// Webview group script: `window.print()` asks the native side to print, since
// the engine's own print dialog is not wired up in the shell.
window.print = function () {
  return window.__BRIDGE_INTERNALS__.invoke('plugin:webview|print');
};
