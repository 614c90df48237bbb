// Security pattern: part of the core script. Publishes the pattern the native
// side was configured with, frozen all the way down so the page cannot switch
// the router to another branch.
function __bridgeDeepFreeze(object) {
  for (const name of Object.getOwnPropertyNames(object)) {
    const value = object[name];
    if (value !== null && typeof value === 'object') {
      __bridgeDeepFreeze(value);
    }
  }
  return Object.freeze(object);
}

Object.defineProperty(window.__BRIDGE_INTERNALS__, '__BRIDGE_PATTERN__', {
  value: __bridgeDeepFreeze(__TEMPLATE_pattern__),
});
