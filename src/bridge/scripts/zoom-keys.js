// Zoom keys (only when the webview's zoom hotkeys are on): Ctrl with "-", "="
// or "+", and "0" zooms the page, as does Ctrl with the mouse wheel. The level
// is kept here and sent to the native side, which owns the webview's zoom.
(function () {
  const minimum = 0.2;
  const maximum = 10;
  const step = 0.2;
  let zoom = 1;

  function setZoom(level) {
    zoom = Math.min(Math.max(level, minimum), maximum);
    window.__BRIDGE_INTERNALS__.invoke('plugin:webview|set_webview_zoom', { value: zoom });
  }

  window.addEventListener('keydown', (event) => {
    if (!event.ctrlKey) {
      return;
    }
    switch (event.key) {
      case '-':
        setZoom(zoom - step);
        break;
      case '=':
      case '+':
        setZoom(zoom + step);
        break;
      case '0':
        setZoom(1);
        break;
    }
  });

  // Not passive: the engine would otherwise scroll while the page zooms.
  window.addEventListener(
    'mousewheel',
    (event) => {
      if (!event.ctrlKey) {
        return;
      }
      event.preventDefault();
      setZoom(event.deltaY < 0 ? zoom + step : zoom - step);
    },
    { passive: false }
  );
})();
