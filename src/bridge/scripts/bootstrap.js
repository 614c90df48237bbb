// Bootstrap: marks the page as running inside the desktop shell and creates the
// `window.__BRIDGE_INTERNALS__` holder that the following scripts fill in.
// An object left by an earlier injected script is kept, so whatever that script
// already put there stays reachable.
window.isBridge = true;

if (!window.__BRIDGE_INTERNALS__) {
  // Neither the holder nor its members can be replaced or deleted by the page:
  // the native side calls into them by name.
  Object.defineProperty(window, '__BRIDGE_INTERNALS__', { value: {} });
  Object.defineProperty(window.__BRIDGE_INTERNALS__, 'plugins', { value: {} });
}
