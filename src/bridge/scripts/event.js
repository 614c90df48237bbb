// Event group script: installs `window.__BRIDGE_EVENT_PLUGIN_INTERNALS__`.
// Its `unregisterListener` forgets the page callback of one listener; the
// registry entry stays and the native side is told separately by `unlisten`.
(function () {
  function unregisterListener(event, eventId) {
    const registry = window.__internal_unstable_listeners_object_id__;
    const listeners = registry && registry[event];
    const listener = listeners && listeners[eventId];
    if (listener) {
      window.__BRIDGE_INTERNALS__.unregisterCallback(listener.handlerId);
    }
  }

  Object.defineProperty(window, '__BRIDGE_EVENT_PLUGIN_INTERNALS__', { value: { unregisterListener } });
})();
