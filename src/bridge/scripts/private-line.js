// The private line between the page's script world and the shell's own world:
// one detached element that the bridge's script in each world holds, and that
// nothing else can reach. An expression spliced into both scripts; called with
// a function that receives the element once the other side has been found.
//
// Both scripts run at document start, before any page script; the engine runs
// the scripts of different worlds in an order of its own choosing, so the
// meeting is symmetric. Each side listens on the document, then attaches an
// element of its own, announces it with an event and detaches it again, all in
// one synchronous step. If the other side was already listening, it takes the
// element and cancels the event, and both now hold it; if not, the other side
// announces its element later and this side takes that one. Neither element
// stays in the document past its own announcement, and both listeners are gone
// once the line exists, so no page script ever sees the meeting or the line.
//
// Afterwards the two sides talk by dispatching events on that element: a
// dispatch runs the other side's listener at once, and the engine hands each
// event's detail to the other world as a structured copy, so neither world
// ever holds the other's objects.
(function (connected) {
  const type = 'quarnel-bridge-line';
  const own = document.createElement(type);
  let line = null;

  function take(event) {
    if (line !== null || event.target === own) return;
    line = event.target;
    event.preventDefault();
    event.stopImmediatePropagation();
    document.removeEventListener(type, take, true);
    connected(line);
  }
  document.addEventListener(type, take, true);

  // A document without its root element yet takes this one as its root for
  // the moment of the announcement.
  const parent = document.documentElement || document;
  parent.appendChild(own);
  const unanswered = own.dispatchEvent(new CustomEvent(type, { bubbles: true, cancelable: true }));
  own.remove();
  if (!unanswered && line === null) {
    line = own;
    document.removeEventListener(type, take, true);
    connected(line);
  }
})
