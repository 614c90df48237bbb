// Path group script: gives the page this system's path separator and path list
// delimiter, so path helpers in the front end need no round trip.
Object.defineProperty(window.__BRIDGE_INTERNALS__.plugins, 'path', {
  value: { sep: __TEMPLATE_sep__, delimiter: __TEMPLATE_delimiter__ },
});
