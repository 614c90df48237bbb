// What a file input about to open its chooser says. It runs in the shell's own
// script world, in every frame, where no page script can see, call or change
// it; its handler is registered in that world alone.
//
// The engine's request for a file chooser does not say whether the element
// takes a folder, and its list of types leaves out file extensions. A click on
// a file input (the pointer's, the keyboard's, a label's or a script's) is
// seen here before any page listener can stop it, and what the element says
// is posted at once; the engine's request follows it on the same channel. Once
// the click's task is over the note is withdrawn, so a click that opened
// nothing never speaks for a later request. The page can only ever change
// which kind of dialog opens for its own element, which its attributes say
// anyway.
(function () {
  const handler = window.webkit.messageHandlers['file-input'];
  let pending = false;

  // The element clicked, also inside an open shadow root.
  function fileInput(event) {
    const target = event.composedPath()[0];
    return target instanceof HTMLInputElement && target.type === 'file' ? target : null;
  }

  window.addEventListener(
    'click',
    (event) => {
      const input = fileInput(event);
      if (!input) return;
      handler.postMessage({
        directory: input.webkitdirectory === true,
        multiple: input.multiple === true,
        accept: String(input.accept),
      });
      if (pending) return;
      pending = true;
      setTimeout(() => {
        pending = false;
        handler.postMessage(null);
      }, 0);
    },
    true,
  );
})();
