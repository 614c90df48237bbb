// A fake page for the page scripts: just enough of window, document, fetch
// and window.ipc for the scripts to run, followed by the behaviour checks.
// Usage: node page_scripts_harness.js INPUT.json, where INPUT holds the
// rendered scripts, the invoke key and the labels. It prints one line per
// failed check and exits with a non-zero status if there was any.
const fs = require('fs');
const vm = require('vm');
const input = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const failures = [];
const check = (ok, what) => { if (!ok) failures.push(what); };
const tick = () => new Promise((resolve) => setTimeout(resolve, 10));
process.on('unhandledRejection', () => {});

const warnings = [];
const posted = [];
const requests = [];
const replies = [];
let fetchFails = false;
const listeners = { window: [], document: [], body: [] };
const listen = (where) => (type, fn, options) => listeners[where].push({ type, fn, options });
const dispatch = (where, type, event) => listeners[where].filter((l) => l.type === type).forEach((l) => l.fn(event));

globalThis.window = globalThis;
console.warn = (...args) => warnings.push(args.map(String).join(' '));
globalThis.addEventListener = listen('window');
class FakeElement {
  constructor(tag, properties = {}, attributes = {}, parent = null) {
    Object.assign(this, { tagName: tag, parentElement: parent, attributes }, properties);
  }
  matches(selector) { return this.tagName === selector; }
  hasAttribute(name) { return name in this.attributes; }
  getAttribute(name) { return name in this.attributes ? this.attributes[name] : null; }
}
globalThis.Element = FakeElement;
globalThis.document = {
  readyState: 'loading',
  body: Object.assign(new FakeElement('body'), { addEventListener: listen('body') }),
  addEventListener: listen('document'),
};
Object.defineProperty(window, 'ipc', { value: Object.freeze({ postMessage: (text) => posted.push(text) }) });
globalThis.fetch = async (url, init) => {
  requests.push({ url, init });
  if (fetchFails) throw new TypeError('Load failed');
  const reply = replies.shift() || { status: 'ok', type: 'application/json', body: 'null' };
  return new Response(reply.body, { headers: { 'Bridge-Response': reply.status, 'Content-Type': reply.type } });
};

input.scripts.forEach((source, i) => vm.runInThisContext(source, { filename: `script${i}.js` }));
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

  // Group scripts.
  check(window.print() instanceof Promise && lastRequest().url.endsWith('plugin%3Awebview%7Cprint'), 'print');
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
    const opened = requests.length === before + 1 && lastRequest().url.endsWith('plugin%3Ashell%7Copen') &&
      lastRequest().init.body === JSON.stringify({ path: click.href });
    check(opened === click.opens && !!event.prevented === click.opens, `link ${click.href} ${click.target}`);
  }

  const region = new FakeElement('div', {}, { 'data-bridge-drag-region': '' });
  const mouse = (type, target, detail, x = 1) => {
    const event = { target, button: 0, detail, clientX: x, clientY: 1, preventDefault() {},
                    stopImmediatePropagation() {} };
    dispatch('document', type, event);
    return lastRequest().url;
  };
  check(mouse('mousedown', region, 1).endsWith('start_dragging'), 'drag starts');
  const before = requests.length;
  mouse('mousedown', new FakeElement('span', {}, {}, region), 1);
  mouse('mousedown', new FakeElement('div', {}, { 'data-bridge-drag-region': 'false' }), 1);
  mouse('mousedown', region, 2);
  mouse('mouseup', region, 2, 9);
  check(requests.length === before, 'no drag from children, false regions, second press or moved release');
  check(mouse('mouseup', region, 2).endsWith('internal_toggle_maximize'), 'double click maximises on release');

  const key = (k) => dispatch('window', 'keydown', { key: k, ctrlKey: true });
  key('=');
  check(lastRequest().init.body === '{"value":1.2}', 'zoom in');
  key('0');
  check(lastRequest().init.body === '{"value":1}', 'zoom reset');
  for (let i = 0; i < 10; ++i) key('-');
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

  // After one network failure every invocation of this page load goes by script message.
  fetchFails = true;
  const fallback = bridge.invoke('f', { a: 1 }, { headers: { h: 'v' } });
  await tick();
  check(warnings.some((w) => w.startsWith(
    'IPC custom protocol failed, Bridge will now use the postMessage interface instead TypeError: Load failed')),
    'fallback warning');
  const message = JSON.parse(posted[0] || '{}');
  check(message.cmd === 'f' && message.payload.a === 1 && message.__BRIDGE_INVOKE_KEY__ === input.key &&
        message.options.customProtocolIpcBlocked === true && message.options.headers.h === 'v', 'fallback message');
  bridge.runCallback(message.callback, 5);
  check(await fallback === 5, 'fallback answer resolves the same promise');
  const sent = requests.length;
  bridge.invoke('g', new Uint8Array([4]));
  await tick();
  check(requests.length === sent && JSON.parse(posted[1]).payload.join() === '4', 'later invocations skip fetch');

  failures.forEach((f) => console.log('FAILED: ' + f));
  process.exit(failures.length === 0 ? 0 : 1);
})().catch((e) => { console.log('harness error: ' + e.stack); process.exit(2); });
