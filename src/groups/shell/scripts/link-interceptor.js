// Shell group script: links that would open a new window (target "_blank") to
// a web, mail or telephone address are handed to the native opener instead,
// because the webview itself refuses new windows.
(function () {
  const openablePrefixes = ['http://', 'https://', 'mailto:', 'tel:'];

  // The nearest anchor from the click's target upwards, so a click on an image
  // inside a link counts as a click on the link.
  function nearestAnchor(element) {
    for (let current = element; current; current = current.parentElement) {
      if (current instanceof Element && current.matches('a')) {
        return current;
      }
    }
    return null;
  }

  function onClick(event) {
    const anchor = nearestAnchor(event.target);
    const href = anchor && anchor.href;
    if (
      typeof href === 'string' &&
      href !== '' &&
      openablePrefixes.some((prefix) => href.startsWith(prefix)) &&
      anchor.target === '_blank'
    ) {
      window.__BRIDGE_INTERNALS__.invoke('plugin:shell|open', { path: href });
      event.preventDefault();
    }
  }

  function install() {
    if (document.body) {
      document.body.addEventListener('click', onClick);
    }
  }

  if (document.readyState === 'complete' || document.readyState === 'interactive') {
    install();
  } else {
    window.addEventListener('DOMContentLoaded', install, true);
  }
})();
