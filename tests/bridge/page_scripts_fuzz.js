// A seeded generator of hostile page operations, run against the page scripts
// in a fake page: odd command names and payloads (cyclic, BigInt, throwing
// `toJSON`, detached and resizable buffers, views on them), bursts, raw
// `window.ipc.postMessage` calls with any value, forged events, and built-ins
// the page replaces with junk or with functions that throw; over the `ipc`
// scheme, after a failed request, and under a policy that blocks the scheme.
//
// Each seed is a fresh page: the page's world and the shell's are contexts of
// their own, each with its own built-ins and DOM wrappers, as in the engine,
// so what the page replaces never reaches the relay. A fake native side
// answers like the real one: the scheme path decodes the command from the URL
// as parsed by a WHATWG parser, and a script message that does not parse gets
// a `console.error` and no callback. After the operations the checks are:
// every invocation settled exactly once with "Command <name> not found" for
// the name as written, or failed with the error of a payload or name that
// cannot be sent, or (script messages only) got its one `console.error`; no
// callback id outlives an invocation that settled; no answer went twice or to
// another invocation; no warning names an unknown id; the key appears in
// nothing the page can see.
//
// Usage: node page_scripts_fuzz.js INPUT.json [--from SEED] [--seeds N | --seconds S]
// INPUT is what page_scripts_harness.js reads. Every failing seed is printed
// with the command that replays it alone; the exit status is 1 if any failed.
const fs = require('fs');
const vm = require('vm');
// Seeded, so that a failing run can be repeated from its seed.
const random = require('../../tools/seeded-random.js');

const input = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const argument = (name, fallback) => {
  const at = process.argv.indexOf(name);
  return at === -1 ? fallback : Number(process.argv[at + 1]);
};
const from = argument('--from', 1);
const seeds = argument('--seeds', 50);
const seconds = argument('--seconds', 0);
process.on('unhandledRejection', () => {});

const hostApply = Reflect.apply;
const hostThen = Promise.prototype.then;
const hostDefine = Object.defineProperty;
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The engine's percent-decoding of the command: bytes, then UTF-8 with
// replacement characters.
function percentDecode(text) {
  const bytes = [];
  for (let i = 0; i < text.length; i += 1) {
    const hex = text.slice(i + 1, i + 3);
    if (text[i] === '%' && /^[0-9a-fA-F]{2}$/.test(hex)) {
      bytes.push(parseInt(hex, 16));
      i += 2;
    } else {
      bytes.push(...Buffer.from(text[i], 'utf8'));
    }
  }
  return Buffer.from(bytes).toString('utf8');
}

// One DOM shared by two worlds: nodes are shared, each world sees them
// through wrappers of its own, and an event's detail reaches a listener in
// the other world as a structured copy (null when it cannot be copied).
function makeDom() {
  const captureListeners = [];
  const worlds = [];
  function world() {
    const wrappers = new Map();
    const self = {};
    const wrap = (node) => {
      if (!wrappers.has(node)) wrappers.set(node, new self.Element(node));
      return wrappers.get(node);
    };
    class Event {
      constructor(type, init = {}) {
        this.type = type;
        this.cancelable = !!init.cancelable;
        this.defaultPrevented = false;
        this.stopped = false;
      }
      preventDefault() { if (this.cancelable) this.defaultPrevented = true; }
      stopImmediatePropagation() { this.stopped = true; }
    }
    class CustomEvent extends Event {
      constructor(type, init = {}) {
        super(type, init);
        this.sent = init.detail === undefined ? null : init.detail;
      }
      get detail() { return this.sent; }
    }
    class EventTarget {
      constructor(node) { this.node = node || { own: [], attached: false }; }
      addEventListener(type, fn) { this.node.own.push({ type, fn, world: self }); }
      removeEventListener(type, fn) { this.node.own = this.node.own.filter((l) => l.type !== type || l.fn !== fn); }
      dispatchEvent(event) {
        const list = [...(this.node.attached ? captureListeners : []), ...this.node.own];
        for (const l of list) {
          if (l.type !== event.type || event.stopped) continue;
          let seen = event;
          if (l.world !== self) {
            let copy = null;
            try { copy = structuredClone(event.sent); } catch (e) { copy = null; }
            seen = new l.world.CustomEvent(event.type, { cancelable: event.cancelable, detail: copy });
          }
          seen.target = l.world.wrap(this.node);
          try { hostApply(l.fn, seen.target, [seen]); } catch (e) { /* reported, not thrown */ }
          if (seen !== event) {
            event.defaultPrevented ||= seen.defaultPrevented;
            event.stopped ||= seen.stopped;
          }
        }
        return !event.defaultPrevented;
      }
    }
    class Element extends EventTarget {
      appendChild(child) { child.node.attached = true; return child; }
      remove() { this.node.attached = false; }
      matches() { return false; }
      hasAttribute() { return false; }
    }
    Object.assign(self, { Event, CustomEvent, EventTarget, Element, wrap });
    self.document = {
      readyState: 'loading',
      documentElement: wrap({ own: [], attached: true }),
      body: wrap({ own: [], attached: true }),
      createElement: () => wrap({ own: [], attached: false }),
      addEventListener: (type, fn) => captureListeners.push({ type, fn, world: self }),
      removeEventListener: (type, fn) => {
        const at = captureListeners.findIndex((l) => l.type === type && l.fn === fn);
        if (at !== -1) captureListeners.splice(at, 1);
      },
    };
    worlds.push(self);
    return self;
  }
  return { world };
}

// One page with the scripts, its two worlds and a fake native side.
function makePage(rng, mode) {
  const log = { busy: 0, consoleErrors: 0, warnings: [], answered: new Map(), seenByPage: [] };
  const dom = makeDom();
  const pageDom = dom.world();
  const shellDom = dom.world();
  const later = (fn) => {
    log.busy += 1;
    setTimeout(() => {
      log.busy -= 1;
      fn();
    }, rng.int(4));
  };
  let page = null;

  const answerText = (command) => JSON.stringify(`Command ${command} not found`);
  const answered = (id) => log.answered.set(id, (log.answered.get(id) || 0) + 1);

  function nativeScheme(url, init) {
    if (mode === 'message') return Promise.reject(new TypeError('Load failed'));
    const headers = new Headers(init.headers);
    const command = percentDecode(new URL(url).pathname.slice(1).replace(/^(\.\.?);$/, '$1'));
    const error = Number(headers.get('Bridge-Error'));
    const ok = headers.get('Bridge-Invoke-Key') === input.key &&
      (headers.get('Content-Type') !== 'application/json' || (() => {
        try { JSON.parse(init.body); return true; } catch (e) { return false; }
      })());
    return new Promise((resolve) => later(() => {
      answered(error);
      resolve(ok ? new Response(answerText(command), { headers: { 'Bridge-Response': 'error', 'Content-Type': 'application/json' } })
                 : new Response('bad request', { status: 500, headers: { 'Content-Type': 'text/plain' } }));
    }));
  }

  // One text, or a batch of them as an array, handed on one by one.
  function nativeMessages(value) {
    if (Array.isArray(value)) value.forEach(nativeMessage);
    else nativeMessage(value);
  }

  function nativeMessage(text) {
    const lineBreak = typeof text === 'string' ? text.indexOf('\n') : -1;
    let message = null;
    try { message = JSON.parse(text.slice(lineBreak + 1)); } catch (e) { message = null; }
    const id = (v) => Number.isInteger(v) && v >= 0 && v <= 0xffffffff;
    const headersOk = (options) => {
      if (options === undefined || options === null) return true;
      if (typeof options !== 'object' || Array.isArray(options)) return false;
      const h = options.headers;
      if (h === undefined || h === null) return true;
      if (typeof h !== 'object' || Array.isArray(h)) return false;
      return Object.entries(h).every(([name, value]) => /^[!#$%&'*+.^_`|~0-9A-Za-z-]+$/.test(name) &&
        typeof value === 'string' && ![...value].some((c) => (c < ' ' && c !== '\t') || c === '\x7f'));
    };
    if (lineBreak === -1 || message === null || typeof message !== 'object' || Array.isArray(message) ||
        typeof message.cmd !== 'string' || !id(message.callback) || !id(message.error) ||
        !('payload' in message) || !headersOk(message.options) ||
        typeof message.__BRIDGE_INVOKE_KEY__ !== 'string') {
      log.consoleErrors += 1;
      return;
    }
    if (message.__BRIDGE_INVOKE_KEY__ !== input.key) return;  // dropped, as the dispatcher does
    later(() => {
      answered(message.error);
      vm.runInContext(`window.__BRIDGE_INTERNALS__.runCallback(${message.error}, ${answerText(message.cmd)})`, page);
    });
  }

  // The document's URL, on the location object itself as the engine has it.
  const documentLocation = () =>
    Object.defineProperty({}, 'href', { get: () => 'https://front.test/app', enumerable: true });
  const shell = vm.createContext({
    ...shellDom,
    location: documentLocation(),
    URL,
    webkit: { messageHandlers: { ipc: { postMessage: nativeMessages } } },
    fetch: nativeScheme,
    Response,
    console: { warn() {}, error() {}, log() {} },
    queueMicrotask,
  });
  shell.window = shell;

  const record = (kind) => (...args) => {
    const text = args.map((a) => { try { return String(a); } catch (e) { return '?'; } }).join(' ');
    log.seenByPage.push(text);
    if (kind === 'warn') log.warnings.push(text);
  };
  page = vm.createContext({
    ...pageDom,
    Headers: class extends Headers {},
    crypto: { getRandomValues: (array) => crypto.getRandomValues(array) },
    console: { warn: record('warn'), error: record('error'), log: record('log') },
    location: documentLocation(),
    setInterval, clearInterval, setTimeout, structuredClone, queueMicrotask,
    __probe: (url, resolve, reject) => {
      log.seenByPage.push(url);
      later(() => (mode === 'strict' ? reject(new TypeError('Load failed')) : resolve(new Response(null, { status: 405 }))));
    },
  });
  vm.runInContext(`window = globalThis;
    { const P = Promise; const probe = __probe;
      globalThis.fetch = (url) => new P((resolve, reject) => probe(url, resolve, reject)); }
    globalThis.addEventListener = () => {};`, page);
  input.scripts.forEach(({ source, shellWorld }, i) => {
    vm.runInContext(source, shellWorld ? shell : page, { filename: `script${i}.js` });
  });
  return { page, log };
}

// Built-ins a page may replace, and how.
const replaceable = [
  'String.prototype.slice', 'String.prototype.indexOf', 'String.prototype.concat', 'Array.prototype.push',
  'Array.prototype.splice', 'Array.prototype.forEach', 'Array.prototype.join', 'Array.prototype.map',
  'Array.prototype[Symbol.iterator]', 'Map.prototype[Symbol.iterator]', 'Map.prototype.entries',
  'Map.prototype.get', 'Map.prototype.set', 'Map.prototype.delete', 'Map.prototype.has', 'Object.fromEntries',
  'Object.entries', 'Object.defineProperty', 'Object.getPrototypeOf', 'JSON.stringify', 'JSON.parse',
  'Promise.prototype.then', 'Promise.prototype.constructor', 'Function.prototype.call',
  'Function.prototype.apply', 'Function.prototype.bind', 'Uint8Array.prototype.set',
  'Object.getPrototypeOf(Uint8Array.prototype).set', 'ArrayBuffer.prototype.slice', 'window.encodeURIComponent',
  'console.warn', 'console.error', 'window.fetch', 'window.Headers', 'window.CustomEvent',
  'EventTarget.prototype.dispatchEvent', 'EventTarget.prototype.addEventListener', 'crypto.getRandomValues',
  'window.setInterval', 'ArrayBuffer.isView', 'Array.isArray',
];

// Page-side values for payloads, made in the page's world. Each says what
// it may end as: 'notFound' (answered), 'error' (fails before it is sent).
const payloads = {
  object: ['({ a: 1, s: "x", n: null })', ['notFound']],
  nested: ['({ m: new Map([["k", new Map([["j", 1]])]]), u: new Uint8Array([1, 2]), b: new ArrayBuffer(2) })', ['notFound']],
  string: ['"text"', ['notFound']],
  number: ['42', ['notFound']],
  nothing: ['undefined', ['notFound']],
  nul: ['null', ['notFound']],
  bytes: ['new Uint8Array([1, 2, 3])', ['notFound']],
  buffer: ['new ArrayBuffer(4)', ['notFound']],
  array: ['[1, 2, 300]', ['notFound']],
  dataView: ['new DataView(new ArrayBuffer(3), 1)', ['notFound']],
  int16: ['new Int16Array([1, -1])', ['notFound']],
  resizable: ['(() => { const b = new ArrayBuffer(4, { maxByteLength: 16 }); b.resize(9); return b; })()', ['notFound']],
  shrunkView: ['(() => { const b = new ArrayBuffer(8, { maxByteLength: 8 }); const v = new Uint8Array(b, 4, 4); b.resize(2); return v; })()', ['notFound']],
  detachedView: ['(() => { const b = new ArrayBuffer(8); const v = new Uint8Array(b); structuredClone(b, { transfer: [b] }); return v; })()', ['notFound']],
  detached: ['(() => { const b = new ArrayBuffer(8); structuredClone(b, { transfer: [b] }); return b; })()', ['error']],
  detachedInside: ['(() => { const b = new ArrayBuffer(8); structuredClone(b, { transfer: [b] }); return { b }; })()', ['error']],
  cyclic: ['(() => { const o = {}; o.o = o; return o; })()', ['error']],
  bigint: ['({ n: 1n })', ['error']],
  throwingToJson: ['({ toJSON() { throw new Error("page toJSON"); } })', ['error']],
  throwingGetter: ['({ get x() { throw new Error("page getter"); } })', ['error']],
  wireForm: ['({ __BRIDGE_TO_IPC_KEY__() { return { wire: true }; } })', ['notFound']],
};

const names = ['greet', 'plugin:shell|open', '.', '..', '...', '%2e', '%2E', '.;', 'a/b', '?x', '#f', 'caf\u00e9',
  '', ' ', 'a;', 'x'.repeat(3000), 'plugin:__BRIDGE_CHANNEL__|fetch\n'];

async function runSeed(seed) {
  const rng = random(seed);
  const mode = rng.pick(['scheme', 'message', 'strict']);
  const { page, log } = makePage(rng, mode);
  const run = (source) => vm.runInContext(source, page);
  const bridge = run('window.__BRIDGE_INTERNALS__');
  const invocations = [];
  const failures = [];
  let rawInvalid = 0;

  const watch = (promise, expect) => {
    const entry = { expect, state: 'pending', value: undefined, settled: 0 };
    // Observed with the harness's own `then`, past any species the page set.
    hostDefine(promise, 'constructor', { value: undefined });
    hostApply(hostThen, promise, [(v) => { entry.state = 'resolved'; entry.value = v; entry.settled += 1; },
                                  (e) => { entry.state = 'rejected'; entry.value = e; entry.settled += 1; }]);
    invocations.push(entry);
  };
  // The payload is made first: a page that replaced, say, the array
  // iterator may no longer be able to make it, which is its own affair.
  const invoke = (name, payloadKind, expect, options = 'undefined') => {
    const [source, outcomes] = payloads[payloadKind];
    try {
      page.__payload = run(source);
      page.__options = run(options);
    } catch (e) {
      return;
    }
    page.__name = name;
    let promise;
    try {
      promise = run('window.__BRIDGE_INTERNALS__.invoke(__name, __payload, __options)');
    } catch (e) {
      failures.push(`invoke(${JSON.stringify(name)}) threw ${e}`);
      return;
    }
    watch(promise, { name, outcomes: expect || outcomes, payloadKind, options });
  };

  const operations = 20 + rng.int(30);
  for (let i = 0; i < operations; i += 1) {
    const kind = rng.pick(['invoke', 'invoke', 'invoke', 'oddName', 'burst', 'replace', 'replace', 'raw', 'forge',
      'detachAfter', 'headers', 'wait']);
    if (kind === 'invoke') {
      invoke(rng.next() < 0.5 ? `n${i}` : rng.pick(names), rng.pick(Object.keys(payloads)));
    } else if (kind === 'oddName') {
      const [source, outcomes] = rng.pick([['42', ['notFound', 'console']], ['Symbol("s")', ['error', 'console']],
        ['"\\ud800"', ['error', 'console', 'notFound']], ['({ toString() { throw new Error("page name") } })', ['error', 'console']]]);
      let promise;
      try {
        promise = run(`window.__BRIDGE_INTERNALS__.invoke(${source})`);
      } catch (e) {
        failures.push(`invoke(${source}) threw ${e}`);
        continue;
      }
      let name = null;
      try { name = String(run(source)); } catch (e) { name = null; }
      watch(promise, { name, outcomes, payloadKind: 'object' });
    } else if (kind === 'burst') {
      const count = 1 + rng.int(rng.next() < 0.1 ? 400 : 40);
      for (let j = 0; j < count; j += 1) invoke(`b${i}.${j}`, 'object');
    } else if (kind === 'replace') {
      const target = rng.pick(replaceable);
      const how = rng.pick(['() => "junk"', '() => { throw new Error("page"); }', '42', 'undefined']);
      try { run(`${target} = ${how};`); } catch (e) { /* frozen or not writable: the page's attempt fails */ }
    } else if (kind === 'raw') {
      const value = rng.pick(['42', 'Symbol()', '() => {}', '({})', 'null', 'undefined', '[1]', '"junk"',
        '\'{"cmd":"x","callback":1,"error":2,"payload":{}}\'',
        `'{"cmd":"x","callback":1,"error":2,"payload":{},"__BRIDGE_INVOKE_KEY__":"guess"}'`]);
      let threw = null;
      try { run(`window.ipc.postMessage(${value})`); } catch (e) { threw = e; }
      const isString = value.startsWith('"') || value.startsWith('\'');
      if (isString && value.includes('guess')) {
        // parses, and is dropped for its key
      } else if (isString) {
        rawInvalid += 1;
      }
      if (isString !== (threw === null) || (threw && threw.name !== 'TypeError')) {
        failures.push(`window.ipc.postMessage(${value}) ${threw ? `threw ${threw}` : 'did not throw'}`);
      }
    } else if (kind === 'forge') {
      const ids = [...bridge.callbacks.keys()];
      page.__id = ids.length ? rng.pick(ids) : 1;
      run(`for (let i = 0, t = document; i < 2; i += 1, t = document.documentElement)
             try { EventTarget.prototype.dispatchEvent.call(t, new CustomEvent('quarnel-reply',
               { detail: [{ callback: __id, ok: true, data: 'forged', failure: null }] })); } catch (e) {}`);
    } else if (kind === 'detachAfter') {
      page.__name = `d${i}`;
      const promise = run(`(() => { const b = new ArrayBuffer(4);
        const p = window.__BRIDGE_INTERNALS__.invoke(__name, b);
        structuredClone(b, { transfer: [b] }); return p; })()`);
      watch(promise, { name: `d${i}`, outcomes: ['notFound', 'error'], payloadKind: 'detachedAfter' });
    } else if (kind === 'headers') {
      const [options, outcomes] = rng.pick([['({ headers: { "X-A": "v" } })', ['notFound']],
        ['({ headers: { "bad name": "v" } })', ['error', 'console']], ['({ headers: 5 })', ['notFound', 'error', 'console']]]);
      invoke(`h${i}`, 'object', outcomes, options);
    } else {
      await pause(rng.int(5));
    }
  }

  // Until the native side has nothing left to answer and the page nothing
  // left to send.
  for (let idle = 0, waited = 0; idle < 3 && waited < 400; waited += 1) {
    await pause(5);
    idle = log.busy === 0 ? idle + 1 : 0;
  }

  let pending = 0;
  invocations.forEach((v, at) => {
    const what = `invocation ${at} of ${JSON.stringify(v.expect.name) || 'an odd name'} with ${v.expect.payloadKind}`;
    if (v.settled > 1) failures.push(`${what} settled ${v.settled} times`);
    let outcome;
    if (v.state === 'pending') {
      outcome = 'console';
      pending += 1;
    } else if (v.state === 'resolved') {
      outcome = 'resolved';
    } else if (typeof v.value === 'string') {
      outcome = 'notFound';
      if (v.value !== `Command ${v.expect.name} not found`) failures.push(`${what} was answered ${JSON.stringify(v.value)}`);
    } else {
      outcome = 'error';
    }
    const allowed = v.expect.outcomes.filter((o) => o !== 'console' || mode !== 'scheme');
    if (!allowed.includes(outcome)) failures.push(`${what}: ${outcome}${outcome === 'error' ? ` (${v.value})` : ''}, expected ${allowed.join(' or ')}`);
  });
  if (log.consoleErrors !== pending + rawInvalid) {
    failures.push(`${log.consoleErrors} console errors from the native side for ${pending} unanswered invocations and ${rawInvalid} bad texts`);
  }
  if (bridge.callbacks.size !== 2 * pending) {
    failures.push(`${bridge.callbacks.size} callback ids left for ${pending} unanswered invocations`);
  }
  for (const [id, count] of log.answered) if (count > 1) failures.push(`id ${id} answered ${count} times`);
  if (log.warnings.some((w) => w.includes("Couldn't find callback id"))) failures.push('an answer found no callback');
  if (log.seenByPage.some((text) => text.includes(input.key))) failures.push('the page saw the key');
  return { mode, operations, failures };
}

(async () => {
  const started = Date.now();
  let failed = 0;
  let count = 0;
  for (let seed = from; seconds > 0 ? Date.now() - started < seconds * 1000 : seed < from + seeds; seed += 1) {
    let result;
    try {
      result = await runSeed(seed);
    } catch (e) {
      result = { mode: '?', failures: [`harness error: ${e.stack}`] };
    }
    count += 1;
    if (result.failures.length) {
      failed += 1;
      console.log(`seed ${seed} (${result.mode}) failed; replay: node ${process.argv[1]} ${process.argv[2]} --from ${seed} --seeds 1`);
      for (const f of [...new Set(result.failures)].slice(0, 10)) console.log(`  ${f}`);
    }
  }
  console.log(`${count} seeds from ${from}, ${failed} failed`);
  process.exit(failed ? 1 : 0);
})();
