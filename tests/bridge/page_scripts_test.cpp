// The page scripts as text: order, frame scope, where the invoke key goes, and
// that spliced values cannot escape their literals. When node is installed the
// rendered scripts are also checked for syntax and run against a small fake
// page, which is where the behaviour the webview relies on is pinned down.

#include "bridge/page_scripts.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/js_escape.hpp"
#include "groups/shell/shell_group.hpp"

namespace quarnel::bridge {
namespace {

using nlohmann::json;

constexpr std::string_view kKey = "Z85key.0123456789abc";

BridgeScriptOptions options_with(std::string key = std::string(kKey), std::string label = "main") {
  BridgeScriptOptions options;
  options.invoke_key = std::move(key);
  options.window_label = label;
  options.webview_label = std::move(label);
  return options;
}

// Every script a page of the main webview can receive, bridge first.
std::vector<PageScript> all_scripts(const BridgeScriptOptions& options) {
  std::vector<PageScript> scripts = bridge_scripts(options);
  for (const auto& script : groups::ShellGroup().init_scripts()) {
    scripts.push_back({script.source, script.main_frame_only});
  }
  for (PageScript script : {path_script(), event_script(), drag_region_script(), print_script(), zoom_keys_script()}) {
    scripts.push_back(std::move(script));
  }
  return scripts;
}

std::size_t count(std::string_view haystack, std::string_view needle) {
  std::size_t found = 0;
  for (std::size_t at = haystack.find(needle); at != std::string_view::npos;
       at = haystack.find(needle, at + 1)) {
    ++found;
  }
  return found;
}

TEST(BridgeScripts, ComeInInjectionOrderForTheTopFrameOnly) {
  const std::vector<PageScript> scripts = bridge_scripts(options_with());
  ASSERT_EQ(scripts.size(), 4u);
  EXPECT_NE(scripts[0].source.find("window.isBridge = true"), std::string::npos);
  EXPECT_NE(scripts[1].source.find("'postMessage'"), std::string::npos);
  EXPECT_NE(scripts[2].source.find("'metadata'"), std::string::npos);

  // The core is one function evaluated at once, holding its parts in order.
  const std::string& core = scripts[3].source;
  EXPECT_NE(core.find("\n(function () {\n"), std::string::npos);
  EXPECT_TRUE(core.ends_with("})();\n"));
  std::size_t previous = 0;
  for (std::string_view part :
       {"__bridgeDeepFreeze", "'ipc'", "function invoke", "__internal_unstable_listeners_function_id__"}) {
    const std::size_t at = core.find(part);
    ASSERT_NE(at, std::string::npos) << part;
    EXPECT_GT(at, previous) << part;
    previous = at;
  }

  for (const PageScript& script : all_scripts(options_with())) {
    EXPECT_TRUE(script.main_frame_only);
  }
}

TEST(BridgeScripts, InvokeKeyAppearsOnceAsATemplateValueOfTheTransport) {
  const std::vector<PageScript> scripts = all_scripts(options_with());
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    EXPECT_EQ(count(scripts[i].source, kKey), i == 1 ? 1u : 0u) << "script " << i;
  }
  EXPECT_NE(scripts[1].source.find("const invokeKey = " + template_value(json(kKey)) + ";"),
            std::string::npos);
}

TEST(BridgeScripts, FillEveryPlaceholder) {
  for (bool freeze : {false, true}) {
    BridgeScriptOptions options = options_with();
    options.freeze_prototype = freeze;
    for (const PageScript& script : all_scripts(options)) {
      EXPECT_EQ(script.source.find("__TEMPLATE_"), std::string::npos) << script.source;
      EXPECT_EQ(script.source.find("__RAW_"), std::string::npos) << script.source;
    }
  }
}

TEST(BridgeScripts, RenderThisPlatformsValues) {
  BridgeScriptOptions options = options_with();
  const std::string metadata = bridge_scripts(options)[2].source;
  EXPECT_NE(metadata.find("currentWindow: { label: JSON.parse('\"main\"') }"), std::string::npos);
  EXPECT_NE(metadata.find("currentWebview: { label: JSON.parse('\"main\"') }"), std::string::npos);

  const std::string core = bridge_scripts(options)[3].source;
  EXPECT_NE(core.find("const osName = JSON.parse('\"linux\"');"), std::string::npos);
  EXPECT_NE(core.find("const protocolScheme = JSON.parse('\"http\"');"), std::string::npos);
  EXPECT_NE(core.find("JSON.parse('{\"pattern\":\"brownfield\"}')"), std::string::npos);
  options.use_https_scheme = true;
  EXPECT_NE(bridge_scripts(options)[3].source.find("const protocolScheme = JSON.parse('\"https\"');"),
            std::string::npos);

  EXPECT_NE(bridge_scripts(options)[1].source.find("JSON.parse('\"plugin:__BRIDGE_CHANNEL__|fetch\"')"),
            std::string::npos);
  EXPECT_NE(path_script().source.find("{ sep: JSON.parse('\"/\"'), delimiter: JSON.parse('\":\"') }"),
            std::string::npos);
}

TEST(BridgeScripts, FreezePrototypeOnlyWhenAskedFor) {
  BridgeScriptOptions options = options_with();
  EXPECT_EQ(bridge_scripts(options)[3].source.find("Object.freeze(Object.prototype)"), std::string::npos);
  options.freeze_prototype = true;
  const std::string core = bridge_scripts(options)[3].source;
  const std::size_t freeze = core.find("Object.freeze(Object.prototype)");
  ASSERT_NE(freeze, std::string::npos);
  EXPECT_LT(freeze, core.find("__bridgeDeepFreeze"));
}

// Reads the single-quoted script literal that starts at `at` the way a script
// engine would: nullopt when the literal runs into a line break or the end of
// the text, otherwise its value and the index just past the closing quote.
std::optional<std::pair<std::string, std::size_t>> read_single_quoted(std::string_view text, std::size_t at) {
  if (at >= text.size() || text[at] != '\'') return std::nullopt;
  std::string value;
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n' || c == '\r') return std::nullopt;
    if (c == '\'') return std::pair{value, i + 1};
    if (c == '\\') {
      if (++i == text.size()) return std::nullopt;
      const char escaped = text[i];
      value += escaped == 'n' ? '\n' : escaped == 'r' ? '\r' : escaped;
    } else {
      value += c;
    }
  }
  return std::nullopt;
}

// The value that a `JSON.parse('...')` right after `marker` hands to the page,
// provided the call ends where it should.
std::optional<json> spliced_value(std::string_view source, std::string_view marker) {
  const std::string opening = std::string(marker) + "JSON.parse(";
  const std::size_t at = source.find(opening);
  if (at == std::string_view::npos) return std::nullopt;
  const auto literal = read_single_quoted(source, at + opening.size());
  if (!literal || source.substr(literal->second, 1) != ")") return std::nullopt;
  return json::parse(literal->first, nullptr, false);
}

TEST(BridgeScripts, HostileValuesStayInsideTheirLiterals) {
  const std::vector<std::string> hostile = {
      "it's",
      "back\\slash",
      "trailing\\",
      "</script><script>alert(1)</script>",
      "line\nbreak\r\n",
      "'); alert(1); ('",
      "\\'); alert(1); //",
      "\"quoted\" \u2028 \u2029",
      "__RAW_pattern__ __TEMPLATE_os_name__",
  };
  for (const std::string& value : hostile) {
    const std::vector<PageScript> scripts = bridge_scripts(options_with(value, value));
    EXPECT_EQ(spliced_value(scripts[1].source, "const invokeKey = "), json(value)) << value;
    EXPECT_EQ(spliced_value(scripts[2].source, "currentWindow: { label: "), json(value)) << value;
    EXPECT_EQ(spliced_value(scripts[2].source, "currentWebview: { label: "), json(value)) << value;
  }
}

// ---------------------------------------------------------------------------
// Checks with node, when it is installed. Node only reads and runs the texts;
// nothing of it reaches the program.

struct NodeRun {
  int status;
  std::string output;
};

bool node_installed() { return std::system("command -v node >/dev/null 2>&1") == 0; }

std::optional<NodeRun> run_node(const std::string& arguments) {
  const std::string command = "node " + arguments + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  NodeRun run{0, {}};
  std::array<char, 4096> buffer{};
  for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) {
    run.output.append(buffer.data(), n);
  }
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class NodeCheck : public testing::Test {
 protected:
  void SetUp() override {
    if (!node_installed()) GTEST_SKIP() << "node is not installed";
    dir_ = std::filesystem::path(testing::TempDir()) /
           ("page_scripts_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  std::string write(const std::string& name, std::string_view text) {
    const std::filesystem::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  std::filesystem::path dir_;
};

TEST_F(NodeCheck, EveryRenderedScriptIsValidScript) {
  // One node process compiles every file as a classic script, which is what a
  // document-start user script is; a syntax error names the file and line.
  const std::string checker = write("check.js", R"JS(
const fs = require('fs');
const vm = require('vm');
let failed = 0;
for (const file of process.argv.slice(2)) {
  try {
    new vm.Script(fs.readFileSync(file, 'utf8'), { filename: file });
  } catch (e) {
    failed = 1;
    console.log(e.stack);
  }
}
process.exit(failed);
)JS");
  std::string files;
  for (bool freeze : {false, true}) {
    BridgeScriptOptions options = options_with("k'\\ey", "lab'el\n</script>");
    options.freeze_prototype = freeze;
    const std::vector<PageScript> scripts = all_scripts(options);
    for (std::size_t i = 0; i < scripts.size(); ++i) {
      files += " " + write("script" + std::to_string(i) + (freeze ? "-frozen.js" : ".js"), scripts[i].source);
    }
  }
  const auto run = run_node(checker + files);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->status, 0) << run->output;
}

// A fake page: just enough of window, document, fetch and window.ipc for the
// scripts to run, followed by the behaviour checks. It prints one line per
// failed check and exits with a non-zero status if there was any.
constexpr std::string_view kHarness = R"JS(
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
)JS";

TEST_F(NodeCheck, ScriptsBehaveInAFakePage) {
  BridgeScriptOptions options = options_with("k'\\ey</script>", "win'dow\n\\");
  options.webview_label = "main";
  json input = {{"key", options.invoke_key},
                {"windowLabel", options.window_label},
                {"webviewLabel", options.webview_label},
                {"scripts", json::array()}};
  std::vector<PageScript> scripts = all_scripts(options);
  for (const PageScript& script : scripts) input["scripts"].push_back(script.source);
  const std::string harness = write("harness.js", kHarness);
  const auto run = run_node(harness + " " + write("input.json", input.dump()));
  ASSERT_TRUE(run);
  EXPECT_EQ(run->status, 0) << run->output;
}

}  // namespace
}  // namespace quarnel::bridge
