// Prototype freeze: part of the core script, present only when the
// configuration asks for it. Freezing `Object.prototype` stops a page (or a
// library it loads) from polluting the prototype every bridge object inherits.
Object.freeze(Object.prototype);
