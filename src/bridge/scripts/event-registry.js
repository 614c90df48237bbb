// Event listener initialisation: part of the core script. Installs the
// delivery function that the native side calls when it emits an event, which
// runs each listed listener still present in this page's listener registry.
Object.defineProperty(window, '__internal_unstable_listeners_function_id__', {
  value: (eventData, ids) => {
    const registry = window.__internal_unstable_listeners_object_id__;
    const listeners = registry && registry[eventData.event];
    if (!listeners) {
      return;
    }
    for (const id of ids) {
      const listener = listeners[id];
      // Ids of listeners registered before a reload are not in this page's
      // registry and are skipped.
      if (listener) {
        eventData.id = id;
        window.__BRIDGE_INTERNALS__.runCallback(listener.handlerId, eventData);
      }
    }
  },
});
