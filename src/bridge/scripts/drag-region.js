// Window group script: elements marked with `data-bridge-drag-region` move the
// window when dragged and toggle maximisation when double-clicked, the way a
// title bar does. The double click acts on release, and only when the pointer
// has not moved since the second press, so a double click that turns into a
// drag does not also maximise.
(function () {
  const attribute = 'data-bridge-drag-region';
  let doubleClickX = null;
  let doubleClickY = null;

  // Only the element itself counts: a child without the attribute stays an
  // ordinary, clickable part of the page.
  function isDragRegion(element) {
    return element instanceof Element && element.hasAttribute(attribute) && element.getAttribute(attribute) !== 'false';
  }

  document.addEventListener('mousedown', (event) => {
    if (!isDragRegion(event.target) || event.button !== 0 || (event.detail !== 1 && event.detail !== 2)) {
      return;
    }
    if (event.detail === 2) {
      doubleClickX = event.clientX;
      doubleClickY = event.clientY;
      return;
    }
    event.preventDefault();
    event.stopImmediatePropagation();
    window.__BRIDGE_INTERNALS__.invoke('plugin:window|start_dragging');
  });

  document.addEventListener('mouseup', (event) => {
    if (
      isDragRegion(event.target) &&
      event.button === 0 &&
      event.detail === 2 &&
      event.clientX === doubleClickX &&
      event.clientY === doubleClickY
    ) {
      window.__BRIDGE_INTERNALS__.invoke('plugin:window|internal_toggle_maximize');
    }
  });
})();
