#!/usr/bin/env node
// Differential test of the project's URL parser (url_probe) against Node's built-in
// URL, used as a black box. Generates random inputs from pieces that exercise the
// parser's corners, runs both, and reports every disagreement that the
// known-differences file does not explain.
//
//   node differential.js --probe PATH [--seconds N] [--seed S] [--batch B]
//                        [--known FILE] [--show N]
//
// Exit status: 0 when every disagreement is known, 1 when one is not, 2 on a usage
// or tool error.
'use strict';

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const readline = require('node:readline');
// Seeded, so that a run can be repeated with --seed.
const makeRandom = require('../seeded-random.js');

function parseArgs(argv) {
  const args = {
    seconds: 60,
    seed: Date.now() % 2147483647,
    batch: 2000,
    known: path.join(__dirname, 'known-differences.json'),
    show: 20,
  };
  for (let i = 2; i < argv.length; i += 2) {
    const key = argv[i].replace(/^--/, '');
    if (!(key in args) && key !== 'probe') throw new Error(`unknown option ${argv[i]}`);
    args[key] = key === 'probe' || key === 'known' ? argv[i + 1] : Number(argv[i + 1]);
  }
  if (!args.probe) throw new Error('--probe PATH is required');
  return args;
}

const SCHEMES = ['http', 'https', 'HTTP', 'ws', 'wss', 'ftp', 'file', 'FILE', 'foo', 'sc', 'javascript',
  'blob', 'data', 'about', 'mailto', 'a+b-c.d', '1a', 'h\ttp', ''];
const SEPARATORS = ['://', ':', ':/', ':///', ':\\\\', ':/\\', '://\\', ':////', ':\\', ''];
const USERINFO = ['', '', '', 'user@', 'user:pass@', ':@', '@', 'u%20s:p%zz@', 'a@b@', 'ü:ß@', 'u:p:q@',
  'us er@', '%00@'];
const ASCII_HOSTS = ['example.com', 'EXAMPLE.COM', 'a', 'localhost', 'xn--nxasmq6b', 'xn--', 'xn--a',
  'xn--zca', 'XN--ZCA', 'a..b', '.', '..', 'a.', 'a-.b', '-a', 'ab--c', 'www.xn--55qx5d.cn', 'x_y',
  'a.b.c.d.e', 'foo.09', 'foo.0x', '1.2.3.foo', '%41', '%2e', 'a%2Eb', '%zz', 'a%', 'com.'];
const IPV4 = ['1.2.3.4', '0x7f.1', '0177.0.0.1', '4294967295', '4294967296', '0x100000000', '1.2.3.4.',
  '1.2.3.4..', '255.255.255.256', '1.256', '0', '0x', '00', '09', '0x1g', '1.2.3', '1.2', '999999999999',
  '0xffffffff', '１．２．３．４', '1.2.3.4.5', '.1.2.3.4', '1..2', '0x7F.0X00.0x0.1', '127.1'];
const IPV6 = ['[::1]', '[::]', '[1:2:3:4:5:6:7:8]', '[1:2:3:4:5:6:7:8:9]', '[::ffff:1.2.3.4]',
  '[::1.2.3.4]', '[1::2::3]', '[::1.2.3]', '[::1.2.3.4.5]', '[0:0:0:0:0:0:0:1]', '[1:0:0:2::3:0]',
  '[ffff::]', '[FFFF::1]', '[:1]', '[1:]', '[::1%25eth0]', '[::1', '::1]', '[]', '[::1.256.3.4]',
  '[1:2:3:4:5:6:1.2.3.4]', '[0:0::0:0:8]', '[::01.2.3.4]', '[::0x1.2.3.4]', '[v1.x]', '[1:0:0::0]'];
const UNICODE_HOSTS = ['é.com', 'ÉXAMPLE', 'straße', 'ΣΊΣΥΦΟΣ', 'ς', 'ａｂｃ', 'a\u200db', 'a\u200cb',
  '\u0661\u0662', 'ابc', 'א1', '日本語.jp', '☃', '💩', 'ﬀ', 'Ⅻ', '\u00ad', 'a\u00adb', 'ǅ', 'ẞ',
  '\u1e9e', '\u2132', '\u10a0', 'ᲀ', 'ℌ', '①', '㌀', 'a\u0301', '\u0301a', 'ß.ß', 'xn--abc.é', 'a。b',
  'a．b', 'a｡b', '\u180e', '\ufeff', 'a\u2061b', '\u3164', '\u{1f600}', '\u{10ffff}', '\ufffd',
  '\u0345', 'İ', 'ı', 'K', 'Å', 'Ω', '\u{2f868}', 'ⓐ', '⑴', 'ℓ', 'ﾟ', '\u0640', 'a\u{e0001}',
  // Unicode 16 and 17: U+1C89 (mapped), U+1356A, U+16EA0 (mapped), U+323B0.
  'a\u1c89b', '\u{1356a}', '\u{16ea0}', '\u{323b0}', 'é'.repeat(1001)];
const PERCENT_HOST = ['%C3%A9', '%E2%98%83', '%C3', '%E2%81%A1', '%C3%E2%81%A1%A9', '%ef%bc%a1', '%00',
  '%25', '%20', '%3A', '%5B', '%7F', '%F0%9F%92%A9', '%FF', '%E2%80%8D', '%C2%AD', 'xn--%41'];
const FORBIDDEN = ['#', '?', '/', '\\', '@', ':', '[', ']', '<', '>', '^', '|', ' ', '%', '\t', '\n', '\r',
  '\u0000', '\u0001', '\u007f', '*', '"', "'", '`', '{', '}', '~', ';', '=', '&', '$', ','];
const PORTS = ['', '', '', ':', ':0', ':80', ':443', ':21', ':65535', ':65536', ':080', ':8a', ':-1',
  ':99999999999', ': 1', ':0x50', ':\t8\n0'];
const SEGMENTS = ['a', 'b', '.', '..', '%2e', '%2E', '.%2e', '%2e%2E', '...', '', 'a b', 'a%20b', 'é',
  '%zz', '%', 'a\\b', 'c:', 'C|', 'C:', '%7C', '\u0000', '\u00ff', '😀', 'a?b', 'a#b', '{}', '<>', '"',
  "'", '`', '^', '|', '\ud7ff', '\ue000', '\ufffd', 'a\tb', 'a\nb', '%2f', '%5C'];
const QUERY_BITS = ['', 'a=b', 'a b', "'\"<>`", '%', '%zz', '%41', 'é', '#', '?', '&&', '\u0000', '{|}',
  '\\', '^', '😀', '\u007f', '=%'];
const TRICKY_CHARS = ['\t', '\n', '\r', ' ', '\u0000', '\u001f', '\u007f', '\u00a0', '%', '#', '?', '/',
  '\\', ':', '@', '[', ']', '.', '\ufeff', '\u200b', 'é', 'ß', 'ς', '\u0301', '\ufffd', '😀', '\u2028',
  '%2e', '%00', '%ff', '0', 'x', 'X', '!'];
const BASES = [null, null, null, 'http://example.org/foo/bar?q#f', 'https://h/a/b/c', 'file:///C:/x/y',
  'file://host/share/f', 'sc://host/path', 'sc:opaque', 'about:blank', 'http://[::1]:8080/',
  'data:text/plain,x', 'http://a:b@c:1/d', 'non-spec:/a/b', 'non-spec:/.//p', 'file:///'];

function makeHost(r) {
  switch (r.int(6)) {
    case 0: return r.pick(ASCII_HOSTS);
    case 1: return r.pick(IPV4);
    case 2: return r.pick(IPV6);
    case 3: return r.pick(UNICODE_HOSTS) + (r.chance(0.3) ? '.' + r.pick(ASCII_HOSTS) : '');
    case 4: return (r.chance(0.5) ? 'a' : '') + r.pick(PERCENT_HOST) + (r.chance(0.5) ? 'b' : '');
    default: {
      const parts = [];
      const n = 1 + r.int(3);
      for (let i = 0; i < n; ++i) parts.push(r.pick([...ASCII_HOSTS, ...UNICODE_HOSTS, ...IPV4]));
      return parts.join(r.pick(['.', '.', '。', '%2E']));
    }
  }
}

function makeInput(r) {
  let s = '';
  if (r.chance(0.85)) s += r.pick(SCHEMES) + r.pick(SEPARATORS);
  else s += r.pick(['//', '/', '\\\\', '', '?', '#', '../', './']);
  s += r.pick(USERINFO);
  s += makeHost(r);
  s += r.pick(PORTS);
  const segments = r.int(4);
  for (let i = 0; i < segments; ++i) s += r.pick(['/', '/', '\\']) + r.pick(SEGMENTS);
  if (r.chance(0.3)) s += '?' + r.pick(QUERY_BITS) + (r.chance(0.3) ? '&' + r.pick(QUERY_BITS) : '');
  if (r.chance(0.2)) s += '#' + r.pick(QUERY_BITS);
  // Mutations: insert, delete or replace a few characters anywhere.
  const mutations = r.chance(0.5) ? r.int(3) : 0;
  for (let i = 0; i < mutations; ++i) {
    const at = r.int(s.length + 1);
    const what = r.int(3);
    if (what === 0) s = s.slice(0, at) + r.pick(TRICKY_CHARS) + s.slice(at);
    else if (what === 1) s = s.slice(0, at) + s.slice(at + 1);
    else s = s.slice(0, at) + r.pick(FORBIDDEN) + s.slice(at + 1);
  }
  if (r.chance(0.05)) s = r.pick([' ', '\t', '\u0000', '\u001f']) + s + r.pick([' ', '\n', '\u0000']);
  // Node sees JavaScript strings; the probe sees UTF-8. A slice may have split a
  // surrogate pair, which Node reads as U+FFFD: make the string well formed first.
  return s.replace(/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g, '\ufffd');
}

const FIELDS = ['href', 'protocol', 'username', 'password', 'host', 'hostname', 'port', 'pathname', 'search',
  'hash', 'origin'];

function nodeResult(input, base) {
  try {
    const url = base === null ? new URL(input) : new URL(input, base);
    const out = {};
    for (const field of FIELDS) out[field] = url[field];
    return out;
  } catch {
    return { failure: true };
  }
}

function difference(ours, theirs) {
  if (ours.error) return { fields: ['error'], note: ours.error };
  if (ours.failure || theirs.failure) {
    if (ours.failure && theirs.failure) return null;
    return { fields: ['failure'], note: ours.failure ? 'we fail, Node parses' : 'we parse, Node fails' };
  }
  const fields = FIELDS.filter((f) => ours[f] !== theirs[f]);
  return fields.length ? { fields } : null;
}

// Known differences: [{"input": regex source, "base": optional regex source,
// "fields": optional list the differing fields must fall within, "note": optional
// regex source for the kind of failure disagreement ("we fail, Node parses" or "we
// parse, Node fails"), "reason": why}], matched against the input (see explain) and
// the base.
function loadKnown(file) {
  if (!fs.existsSync(file)) return [];
  return JSON.parse(fs.readFileSync(file, 'utf8')).map((k) => {
    if (!k.reason) throw new Error(`${file}: every known difference needs a reason`);
    return {
      ...k,
      inputRe: new RegExp(k.input, 'u'),
      baseRe: k.base ? new RegExp(k.base, 'u') : null,
      noteRe: k.note ? new RegExp(k.note, 'u') : null,
    };
  });
}

// The known differences that apply to a disagreement, when together they cover every
// field it differs in (an input can show two known differences at once); else null.
function explain(known, c) {
  // Matched against the input as the parser reads it: without ASCII tab or newline
  // and without leading or trailing C0 controls and spaces.
  // eslint-disable-next-line no-control-regex -- C0 controls are what is trimmed
  const input = c.input.replace(/[\t\n\r]/g, '').replace(/^[\u0000-\u0020]+|[\u0000-\u0020]+$/g, '');
  const applying = known.filter((k) => k.inputRe.test(input) &&
    (!k.baseRe || (c.base !== null && k.baseRe.test(c.base))) && (!k.noteRe || k.noteRe.test(c.diff.note || '')));
  const covered = (f) => applying.some((k) => !k.fields || k.fields.includes(f));
  return applying.length && c.diff.fields.every(covered) ? applying : null;
}

function startProbe(probe) {
  const child = spawn(probe, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout });
  const waiting = [];
  lines.on('line', (line) => waiting.shift()(JSON.parse(line)));
  child.on('exit', (code, signal) => {
    if (waiting.length) {
      console.error(`url_probe exited (${signal || code}) with ${waiting.length} inputs unanswered`);
      process.exit(2);
    }
  });
  return {
    run(cases) {
      const answers = cases.map(() => new Promise((resolve) => waiting.push(resolve)));
      child.stdin.write(cases.map((c) => JSON.stringify({ input: c.input, base: c.base })).join('\n') + '\n');
      return Promise.all(answers);
    },
    close() { child.stdin.end(); },
  };
}

async function main() {
  let args;
  try {
    args = parseArgs(process.argv);
  } catch (e) {
    console.error(`differential.js: ${e.message}`);
    return 2;
  }
  const known = loadKnown(args.known);
  const r = makeRandom(args.seed);
  const probe = startProbe(args.probe);
  const deadline = Date.now() + args.seconds * 1000;
  const unknown = new Map();  // first example per (fields, input shape) so the report stays short
  const knownCounts = new Map();
  let total = 0;
  let unknownCount = 0;
  while (Date.now() < deadline) {
    const cases = [];
    for (let i = 0; i < args.batch; ++i) cases.push({ input: makeInput(r), base: r.pick(BASES) });
    const ours = await probe.run(cases);
    for (let i = 0; i < cases.length; ++i) {
      const c = cases[i];
      const theirs = nodeResult(c.input, c.base);
      c.diff = difference(ours[i], theirs);
      if (!c.diff) continue;
      const reasons = explain(known, c);
      if (reasons) {
        for (const k of reasons) knownCounts.set(k.reason, (knownCounts.get(k.reason) || 0) + 1);
        continue;
      }
      ++unknownCount;
      const key = c.diff.fields.join(',') + ' ' + (c.diff.note || '');
      const list = unknown.get(key) || [];
      if (list.length < args.show) list.push({ input: c.input, base: c.base, ours: ours[i], node: theirs });
      unknown.set(key, list);
    }
    total += cases.length;
  }
  probe.close();
  console.log(`url differential: seed ${args.seed}, ${total} inputs, ${unknownCount} unexplained disagreements`);
  for (const [reason, count] of knownCounts) console.log(`  known (${count}): ${reason}`);
  for (const [key, list] of unknown) {
    console.log(`\nDISAGREEMENT in ${key}:`);
    for (const example of list) console.log(JSON.stringify(example));
  }
  return unknownCount ? 1 : 0;
}

main().then((code) => { process.exitCode = code; });
