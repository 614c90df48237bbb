// A fake page for the page scripts: just enough of window, document, events
// and fetch for the scripts to run, with the relay in a context of its own
// (the shell's script world), followed by the behaviour checks.
// Usage: node page_scripts_harness.js INPUT.json, where INPUT holds the
// rendered scripts (each with its world), the invoke key, the labels and how
// the scheme first fails ("fallBackOn": "network" or "unreadableReply"). It
// prints one line per failed check and exits with a non-zero status if there
// was any.
const fs = require('fs');
const vm = require('vm');
const input = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const failures = [];
const check = (ok, what) => { if (!ok) failures.push(what); };
const tick = () => new Promise((resolve) => setTimeout(resolve, 10));
process.on('unhandledRejection', () => {});
// A promise that never settles ends node with status 0 once nothing is left
// to run: that must count as a failure, not as a pass.
let finished = false;
process.on('exit', () => {
  if (!finished) {
    console.log(`harness ended before its last check${failures.length ? `: ${failures.join('; ')}` : ''}`);
    process.exitCode = 3;
  }
});

const warnings = [];
// What the relay handed the script-message handler: one text, the page's URL
// and the message split at the first line break, as the native side reads it.
// A batch comes as an array of such texts.
const posted = [];
const postOne = (text) => {
  const lineBreak = typeof text === 'string' ? text.indexOf('\n') : -1;
  posted.push(lineBreak === -1 ? { url: null, message: null, text }
                               : { url: text.slice(0, lineBreak), message: text.slice(lineBreak + 1) });
};
const post = (value) => (Array.isArray(value) ? value.forEach(postOne) : postOne(value));
const requests = [];  // keyed POSTs, made by the relay
const probes = [];  // HEADs, made in the page's world
const replies = [];
let relayFetchFails = false;
const listeners = { window: [], document: [], body: [] };
const listen = (where) => (type, fn, options) => listeners[where].push({ type, fn, options });
const unlisten = (where) => (type, fn) => {
  listeners[where] = listeners[where].filter((l) => l.type !== type || l.fn !== fn);
};
const dispatch = (where, type, event) => listeners[where].filter((l) => l.type === type).forEach((l) => l.fn(event));
const captures = (l) => l.options === true || !!(l.options && l.options.capture);

// Events as the engine dispatches them between worlds: synchronously, with a
// detail that reaches the listener as a structured copy. An element reaches
// the document's capture listeners only while it is attached.
class FakeEvent {
  constructor(type, init = {}) {
    Object.assign(this, { type, cancelable: !!init.cancelable, defaultPrevented: false, stopped: false });
  }
  preventDefault() { if (this.cancelable) this.defaultPrevented = true; }
  stopImmediatePropagation() { this.stopped = true; }
}
class FakeCustomEvent extends FakeEvent {
  constructor(type, init = {}) {
    super(type, init);
    this.sent = init.detail === undefined ? null : init.detail;
  }
  get detail() { return structuredClone(this.sent); }
}
class FakeEventTarget {
  addEventListener(type, fn) { (this.own ||= []).push({ type, fn }); }
  removeEventListener(type, fn) { this.own = (this.own || []).filter((l) => l.type !== type || l.fn !== fn); }
  dispatchEvent(event) {
    event.target = this;
    const run = (list) => {
      for (const l of list.filter((x) => x.type === event.type)) {
        if (event.stopped) return;
        l.fn.call(this, event);
      }
    };
    if (this.attached) run(listeners.document.filter(captures));
    run(this.own || []);
    return !event.defaultPrevented;
  }
}
class FakeElement extends FakeEventTarget {
  constructor(tag, properties = {}, attributes = {}, parent = null) {
    super();
    Object.assign(this, { tagName: tag, parentElement: parent, attributes }, properties);
  }
  matches(selector) { return this.tagName === selector; }
  hasAttribute(name) { return name in this.attributes; }
  getAttribute(name) { return name in this.attributes ? this.attributes[name] : null; }
  appendChild(child) { child.attached = true; return child; }
  remove() { this.attached = false; }
}
const lineElements = [];
// The document's URL, the same in both worlds, on the location object itself
// as the engine defines it; a check changes it as history.pushState would.
let documentUrl = 'https://front.test/app';
const fakeLocation = () => Object.defineProperty({}, 'href', { get: () => documentUrl, enumerable: true });
const dom = { Element: FakeElement, EventTarget: FakeEventTarget, Event: FakeEvent, CustomEvent: FakeCustomEvent };
const document = {
  readyState: 'loading',
  body: Object.assign(new FakeElement('body'), { addEventListener: listen('body') }),
  documentElement: new FakeElement('html'),
  // Kept here so that a check can speak on the line as a page's world that
  // had broken into the transport would.
  createElement: (tag) => {
    const element = new FakeElement(tag);
    if (tag === 'quarnel-bridge-line') lineElements.push(element);
    return element;
  },
  addEventListener: listen('document'),
  removeEventListener: unlisten('document'),
};
const reply = () => {
  const r = replies.shift() || { status: 'ok', type: 'application/json', body: 'null' };
  return new Response(r.body, { headers: { 'Bridge-Response': r.status, 'Content-Type': r.type } });
};

// The shell's world: its own globals, the same document, the handler.
const shellWorld = vm.createContext({
  ...dom,
  document,
  location: fakeLocation(),
  URL,
  webkit: { messageHandlers: { ipc: { postMessage: post } } },
  fetch: async (url, init) => {
    requests.push({ url, init });
    if (relayFetchFails) throw new TypeError('Load failed');
    return reply();
  },
  Response,
  console,
  queueMicrotask,
});
shellWorld.window = shellWorld;

// The page's world. Its random source can be rigged to draw one id again
// and again (all but the last two of each batch).
let riggedId = null;
const realRandom = crypto.getRandomValues.bind(crypto);
Object.defineProperty(globalThis, 'crypto', {
  configurable: true,
  value: {
    getRandomValues: (array) => {
      realRandom(array);
      if (riggedId !== null) array.fill(riggedId, 0, array.length - 2);
      return array;
    },
  },
});
globalThis.window = globalThis;
Object.assign(globalThis, dom, { document, location: fakeLocation() });
console.warn = (...args) => warnings.push(args.map(String).join(' '));
globalThis.addEventListener = listen('window');
globalThis.fetch = async (url, init) => {
  if (init.method === 'HEAD') probes.push(url);
  return new Response(null, { status: 405 });
};

input.scripts.forEach(({ source, shellWorld: inShellWorld }, i) => {
  const options = { filename: `script${i}.js` };
  if (inShellWorld) vm.runInContext(source, shellWorld, options);
  else vm.runInThisContext(source, options);
});
const bridge = window.__BRIDGE_INTERNALS__;
const lastRequest = () => requests[requests.length - 1];
const header = (name) => new Headers(lastRequest().init.headers).get(name);

(async () => {
  check(window.isBridge === true, 'isBridge is true');
  const members = ['plugins', 'postMessage', 'metadata', '__BRIDGE_PATTERN__', 'ipc', 'convertFileSrc',
    'transformCallback', 'unregisterCallback', 'runCallback', 'callbacks', 'invoke'];
  for (const name of members) {
    const d = Object.getOwnPropertyDescriptor(bridge, name);
    check(d && !d.writable && !d.enumerable && !d.configurable, `${name} is fixed`);
    if (typeof bridge[name] === 'function') {
      check(!String(bridge[name]).includes(input.key), `${name} does not show the key`);
    }
  }
  check(!listeners.document.some((l) => l.type === 'quarnel-bridge-line'), 'no one listens for the line after start');
  check(!String(window.ipc.postMessage).includes(input.key), 'window.ipc does not show the key');
  const invoke = bridge.invoke;
  bridge.invoke = null;
  check(!delete bridge.invoke && bridge.invoke === invoke, 'invoke survives assignment and delete');
  check(Object.isFrozen(bridge.ipc), 'ipc is frozen');
  check(Object.isFrozen(bridge.__BRIDGE_PATTERN__) && bridge.__BRIDGE_PATTERN__.pattern === 'brownfield',
        'pattern is frozen brownfield');
  check(bridge.metadata.currentWindow.label === input.windowLabel, 'window label');
  check(bridge.metadata.currentWebview.label === input.webviewLabel, 'webview label');
  check(bridge.plugins.path.sep === '/' && bridge.plugins.path.delimiter === ':', 'path plugin values');
  check(bridge.convertFileSrc('/a b.png') === 'asset://localhost/%2Fa%20b.png', 'convertFileSrc default');

  // The invoke scheme: URL, headers, bodies, and how replies are read.
  replies.push({ status: 'ok', type: 'application/json', body: '"hi"' });
  check(await bridge.invoke('plugin:shell|open') === 'hi', 'json success resolves');
  check(lastRequest().url === 'ipc://localhost/plugin%3Ashell%7Copen', 'ipc url');
  check(probes.length === 1 && probes[0] === lastRequest().url, 'the first invocation of a command is probed');
  await bridge.invoke('plugin:shell|open');
  check(probes.length === 1, 'a command is probed once');
  check(lastRequest().init.method === 'POST' && lastRequest().init.body === '{}', 'default payload {}');
  check(header('Content-Type') === 'application/json', 'json content type');
  check(header('Bridge-Invoke-Key') === input.key, 'key header');
  check(/^\d+$/.test(header('Bridge-Callback')) && /^\d+$/.test(header('Bridge-Error')), 'callback headers');
  check(bridge.callbacks.size === 0, 'both callbacks are gone after the answer');

  replies.push({ status: 'error', type: 'text/plain', body: 'nope' });
  const headers = { 'Bridge-Invoke-Key': 'forged', 'X-Extra': 'kept' };
  const failure = await bridge.invoke('x', new Uint8Array([1, 2]), { headers }).catch((e) => ({ e }));
  check(failure.e === 'nope', 'error reply rejects with the text');
  check(Array.from(lastRequest().init.body).join() === '1,2', 'raw body');
  check(header('Content-Type') === 'application/octet-stream', 'raw content type');
  check(header('Bridge-Invoke-Key') === input.key && header('X-Extra') === 'kept', 'page headers, bridge ones win');
  // The same with a JSON body, which crosses to the relay as one text, and a
  // plain-text answer, which comes back as one.
  replies.push({ status: 'ok', type: 'text/plain', body: 'line one\nline two' });
  const pageHeaders = { 'Content-Type': 'text/x', 'Bridge-Callback': '1', 'Bridge-Invoke-Key': 'forged', 'X-Extra': 'a\tb' };
  const textAnswer = await bridge.invoke('x', { s: 'a\nb' }, { headers: pageHeaders });
  check(textAnswer === 'line one\nline two' && lastRequest().init.body === '{"s":"a\\nb"}', 'text answer to a JSON body');
  check(header('Content-Type') === 'application/json' && header('Bridge-Invoke-Key') === input.key &&
        header('Bridge-Callback') !== '1' && header('X-Extra') === 'a\tb', 'page headers with a JSON body');

  replies.push({ status: 'ok', type: 'application/octet-stream', body: 'ab' });
  const raw = await bridge.invoke('x', { m: new Map([['a', 1]]), b: new Uint8Array([3]) });
  check(lastRequest().init.body === '{"m":{"a":1},"b":[3]}', 'map and bytes inside JSON');
  check(raw instanceof ArrayBuffer && raw.byteLength === 2, 'other types arrive as ArrayBuffer');
  // Plain records are not probed for slots; what they hold still is.
  class Table extends Map {}
  const record = Object.assign(Object.create(null), { t: new Table([['k', 2]]), a: new ArrayBuffer(2), s: 'x' });
  replies.push({ status: 'ok', type: 'application/json', body: '1' });
  await bridge.invoke('x', { record, list: [new Uint8Array([5]), null, 1] });
  check(
    lastRequest().init.body === '{"record":{"t":{"k":2},"a":[0,0],"s":"x"},"list":[[5],null,1]}',
    'maps, buffers and bytes inside records and arrays'
  );
  replies.push({ status: 'ok', type: 'application/json', body: '1' });
  await bridge.invoke('x', new ArrayBuffer(3));
  check(header('Content-Type') === 'application/octet-stream', 'a buffer payload is sent raw');
  replies.push({ status: 'ok', type: 'application/json,x', body: '[1]' });
  check((await bridge.invoke('x', [7]))[0] === 1, 'content type up to its first comma');
  check(Array.from(lastRequest().init.body).join() === '7', 'an array payload is sent as bytes');

  // An id still in use is drawn again, so that no two invocations in flight
  // share one (nor an invocation its own two).
  riggedId = 7;
  for (let i = 0; i < 64; i++) bridge.unregisterCallback(bridge.transformCallback(null));  // a rigged batch
  replies.push({ status: 'ok', type: 'application/json', body: '"first"' });
  replies.push({ status: 'ok', type: 'application/json', body: '"second"' });
  const both = await Promise.all([bridge.invoke('x'), bridge.invoke('x')]).catch((e) => [`rejected: ${e}`]);
  riggedId = null;
  check(both.join() === 'first,second', 'ids in use are drawn again');
  check(bridge.callbacks.size === 0, 'and forgotten after the answers');

  // Callbacks and events.
  bridge.runCallback(12345, null);
  check(warnings.some((w) => w.includes('12345') && w.includes('reloaded')), 'unknown id warning');
  const delivered = [];
  const handlerId = bridge.transformCallback((data) => delivered.push({ ...data }));
  window.__internal_unstable_listeners_object_id__ = { ev: { 7: { target: { kind: 'Any' }, handlerId } } };
  window.__internal_unstable_listeners_function_id__({ event: 'ev', payload: 5 }, [8, 7]);
  check(JSON.stringify(delivered) === '[{"event":"ev","payload":5,"id":7}]', 'event delivered to known ids');
  window.__BRIDGE_EVENT_PLUGIN_INTERNALS__.unregisterListener('ev', 7);
  check(!bridge.callbacks.has(handlerId), 'unregisterListener forgets the callback');

  // Group scripts. A command's first invocation waits for its probe.
  check(window.print() instanceof Promise, 'print returns a promise');
  await tick();
  check(lastRequest().url.endsWith('plugin%3Awebview%7Cprint'), 'print');
  const ready = listeners.window.find((l) => l.type === 'DOMContentLoaded');
  check(ready && ready.options === true, 'link interceptor waits for DOMContentLoaded in capture');
  ready.fn();
  const clicks = [
    { href: 'https://x.test/', target: '_blank', opens: true },
    { href: 'mailto:a@b.test', target: '_blank', opens: true },
    { href: 'https://x.test/', target: '_self', opens: false },
    { href: '', target: '_blank', opens: false },
    { href: 'ftp://host/x', target: '_blank', opens: false },
  ];
  for (const click of clicks) {
    const before = requests.length;
    const anchor = new FakeElement('a', click);
    const event = { target: new FakeElement('img', {}, {}, anchor), preventDefault() { this.prevented = true; } };
    dispatch('body', 'click', event);
    // Invocations made in one task after its first leave together at its end.
    await tick();
    const opened = requests.length === before + 1 && lastRequest().url.endsWith('plugin%3Ashell%7Copen') &&
      lastRequest().init.body === JSON.stringify({ path: click.href });
    check(opened === click.opens && !!event.prevented === click.opens, `link ${click.href} ${click.target}`);
  }

  const region = new FakeElement('div', {}, { 'data-bridge-drag-region': '' });
  const mouse = async (type, target, detail, x = 1) => {
    const event = { target, button: 0, detail, clientX: x, clientY: 1, preventDefault() {},
                    stopImmediatePropagation() {} };
    dispatch('document', type, event);
    await tick();
    return lastRequest().url;
  };
  check((await mouse('mousedown', region, 1)).endsWith('start_dragging'), 'drag starts');
  const before = requests.length;
  await mouse('mousedown', new FakeElement('span', {}, {}, region), 1);
  await mouse('mousedown', new FakeElement('div', {}, { 'data-bridge-drag-region': 'false' }), 1);
  await mouse('mousedown', region, 2);
  await mouse('mouseup', region, 2, 9);
  check(requests.length === before, 'no drag from children, false regions, second press or moved release');
  check((await mouse('mouseup', region, 2)).endsWith('internal_toggle_maximize'), 'double click maximises on release');

  const key = (k) => dispatch('window', 'keydown', { key: k, ctrlKey: true });
  key('=');
  await tick();
  check(lastRequest().init.body === '{"value":1.2}', 'zoom in');
  key('0');
  await tick();
  check(lastRequest().init.body === '{"value":1}', 'zoom reset');
  for (let i = 0; i < 10; ++i) key('-');
  await tick();
  check(lastRequest().init.body === '{"value":0.2}', 'zoom kept at its minimum');

  // Built-ins the page replaces after the scripts ran are not the transport's.
  const spied = [];
  const spy = (owner, name) => {
    const original = owner[name];
    owner[name] = function (...args) { spied.push(args); return Reflect.apply(original, this, args); };
    return () => { owner[name] = original; };
  };
  const restore = [spy(globalThis, 'fetch'), spy(globalThis, 'Headers'), spy(JSON, 'stringify'),
                   spy(Headers.prototype, 'set'), spy(globalThis, 'encodeURIComponent')];
  replies.push({ status: 'ok', type: 'application/json', body: '1' });
  check(await bridge.invoke('spied', { a: 1 }) === 1 && lastRequest().url === 'ipc://localhost/spied',
        'invoke works with replaced built-ins');
  check(spied.length === 0, 'replaced built-ins are never called by the bridge');
  restore.forEach((undo) => undo());

  // Invocations made in one task leave in one event and come back in one,
  // yet each is its own POST, in the order made, and each gets its own
  // answer.
  const firstOfBatch = requests.length;
  for (let i = 0; i < 40; ++i) replies.push({ status: 'ok', type: 'application/json', body: `${i}` });
  const batch = Array.from({ length: 40 }, (_, i) => bridge.invoke('spied', { n: i }));
  const answers = await Promise.all(batch);
  const posts = requests.slice(firstOfBatch);
  check(posts.length === 40 && posts.every((r, i) => r.init.body === `{"n":${i}}`) &&
        new Set(posts.map((r) => r.init.headers['bridge-callback'])).size === 40 &&
        answers.every((a, i) => a === i), 'a batch of invocations: one POST and one answer each, in order');

  // Large payloads of one task: a batch crosses early once it holds about a
  // megabyte, and nothing is lost or reordered by that, text or bytes.
  const firstLarge = requests.length;
  const large = [0, 1, 2, 3, 4].map((i) => (i % 2 ? new Uint8Array(700000).fill(i) : `${i}`.repeat(700000)));
  for (let i = 0; i < large.length; ++i) replies.push({ status: 'ok', type: 'application/json', body: `${i}` });
  const largeAnswers = await Promise.all(large.map((payload) => bridge.invoke('spied', payload)));
  const largePosts = requests.slice(firstLarge);
  check(largePosts.length === 5 && largeAnswers.every((a, i) => a === i) &&
        largePosts.every((r, i) => (i % 2 ? r.init.body.length === 700000 && r.init.body[699999] === i
                                          : r.init.body === JSON.stringify(large[i]))),
        'large invocations of one task: each POST whole and in order');

  // The page's own script messages reach the handler as they are, line
  // breaks and all, with the document's URL and without the key.
  window.ipc.postMessage('{"from":\n"page"}');
  check(posted.length === 1 && posted[0].message === '{"from":\n"page"}' && posted[0].url === 'https://front.test/app',
        'window.ipc posts the text unchanged');

  // Messages posted in one task cross together, each still with the URL the
  // document had when it was posted.
  posted.length = 0;
  window.ipc.postMessage('a');
  window.ipc.postMessage('b');
  documentUrl = 'https://front.test/app#2';
  window.ipc.postMessage('c');
  window.ipc.postMessage('d');
  documentUrl = 'https://front.test/later';
  await tick();
  check(posted.map((p) => `${p.message}@${p.url}`).join() ===
        'a@https://front.test/app,b@https://front.test/app,c@https://front.test/app#2,d@https://front.test/app#2',
        'messages of one task keep their order and the URL each was posted at');
  documentUrl = 'https://front.test/app';
  posted.length = 0;
  const texts = [0, 1, 2, 3, 4].map((i) => `${i}`.repeat(700000));
  texts.forEach((text) => window.ipc.postMessage(text));
  await tick();
  check(posted.length === 5 && posted.every((p, i) => p.message === texts[i] && p.url === 'https://front.test/app'),
        'large messages of one task: each whole and in order');

  // A batch says which URL its messages were posted at; the relay takes it
  // only where history.pushState could have made it of the document's URL.
  const line = lineElements.find((element) => element.own && element.own.some((l) => l.type === 'quarnel-posts'));
  const postedAtRows = [
    ['https://front.test/app', 'https://front.test/elsewhere?q#f', 'https://front.test/elsewhere?q#f'],
    ['https://front.test/app', 'https://evil.test/app', 'https://front.test/app'],
    ['https://front.test/app', 'http://front.test/app', 'https://front.test/app'],
    ['https://front.test/app', 'https://user@front.test/app', 'https://front.test/app'],
    ['https://front.test/app', 'https://front.test:444/app', 'https://front.test/app'],
    ['https://front.test/app', 'https://front.test/a\nb', 'https://front.test/app'],
    ['https://front.test/app', 'HTTPS://front.test/x', 'https://front.test/app'],
    ['https://front.test/app', 42, 'https://front.test/app'],
    ['quarnel://localhost/index.html', 'quarnel://localhost/index.html#x', 'quarnel://localhost/index.html#x'],
    ['quarnel://localhost/index.html', 'quarnel://localhost/index.html?x', 'quarnel://localhost/index.html'],
    ['quarnel://localhost/index.html', 'quarnel://localhost/other', 'quarnel://localhost/index.html'],
    ['file:///a/b.html', 'file:///a/b.html?x', 'file:///a/b.html?x'],
    ['file:///a/b.html', 'file:///a/c.html', 'file:///a/b.html'],
  ];
  for (const [now, claimed, expected] of postedAtRows) {
    documentUrl = now;
    posted.length = 0;
    line.dispatchEvent(new FakeCustomEvent('quarnel-posts', { detail: { url: claimed, length: 1, 0: 'pforged' } }));
    check(posted.length === 1 && posted[0].message === 'forged' && posted[0].url === expected,
          `a batch that says ${JSON.stringify(claimed)} at ${now} is sent as posted at ${expected}`);
  }
  documentUrl = 'https://front.test/app';
  posted.length = 0;

  // After one network failure (here the relay's request for a command the
  // policy allows) or one reply that cannot be read (JSON that does not
  // parse), every invocation of this page load goes by script message.
  const unreadable = input.fallBackOn === 'unreadableReply';
  let fallback;
  if (unreadable) {
    replies.push({ status: 'ok', type: 'application/json', body: '{"cut' });
    fallback = bridge.invoke('spied', { a: 1 });
  } else {
    relayFetchFails = true;
    fallback = bridge.invoke('spied', { a: 1 }, { headers: { h: 'v' } });
  }
  await tick();
  const why = unreadable ? 'Error: ' : 'TypeError: Load failed';
  check(warnings.some((w) => w.startsWith(
    `IPC custom protocol failed, Bridge will now use the postMessage interface instead ${why}`)),
    'fallback warning');
  const text = posted[0] ? posted[0].message : '';
  check(text.startsWith(`{"__BRIDGE_INVOKE_KEY__":${JSON.stringify(input.key)},`), 'the relay puts the key first');
  const message = JSON.parse(text || '{}');
  check(message.cmd === 'spied' && message.payload.a === 1 && message.__BRIDGE_INVOKE_KEY__ === input.key &&
        message.options.customProtocolIpcBlocked === true && (unreadable || message.options.headers.h === 'v'),
        'fallback message');
  bridge.runCallback(message.callback, 5);
  check(await fallback === 5, 'fallback answer resolves the same promise');
  const sent = requests.length + probes.length;
  bridge.invoke('g', new Uint8Array([4]));
  await tick();
  check(requests.length + probes.length === sent && JSON.parse(posted[1].message).payload.join() === '4',
        'later invocations skip fetch');

  failures.forEach((f) => console.log('FAILED: ' + f));
  finished = true;
  process.exit(failures.length === 0 ? 0 : 1);
})().catch((e) => { console.log('harness error: ' + e.stack); process.exit(2); });
