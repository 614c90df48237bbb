// uncurry(f)(self, ...args) calls f with `self` as `this`, without looking
// anything up on Function.prototype at call time: a page that replaces
// `call`, `apply` or `bind` after document start changes nothing for the
// bridge. An expression spliced into every bridge script that captures
// built-ins.
Function.prototype.bind.bind(Function.prototype.call)
