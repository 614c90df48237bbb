// The page scripts as text: order, frame scope, where the invoke key goes, and
// that spliced values cannot escape their literals. When node is installed the
// rendered scripts are also checked for syntax and run against a small fake
// page (page_scripts_harness.js), which is where the behaviour the webview
// relies on is pinned down. In CI (CI set) a missing node is a failure.

#include "bridge/page_scripts.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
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
  for (PageScript script :
       {path_script(), event_script(), drag_region_script(), print_script(), zoom_keys_script()}) {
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
  ASSERT_EQ(scripts.size(), 5u);
  EXPECT_NE(scripts[0].source.find("window.webkit.messageHandlers.ipc"), std::string::npos);
  EXPECT_NE(scripts[1].source.find("window.isBridge = true"), std::string::npos);
  EXPECT_NE(scripts[2].source.find("'postMessage'"), std::string::npos);
  EXPECT_NE(scripts[2].source.find("window, 'ipc'"), std::string::npos);
  EXPECT_NE(scripts[3].source.find("'metadata'"), std::string::npos);

  // The core is one function evaluated at once, holding its parts in order.
  const std::string& core = scripts[4].source;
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

  // Only the relay runs in the shell's world, and nothing runs in frames.
  const std::vector<PageScript> every = all_scripts(options_with());
  for (std::size_t i = 0; i < every.size(); ++i) {
    EXPECT_TRUE(every[i].main_frame_only) << "script " << i;
    EXPECT_EQ(every[i].shell_world, i == 0) << "script " << i;
  }
}

TEST(BridgeScripts, InvokeKeyAppearsOnceAsATemplateValueOfTheRelayAlone) {
  // No script of the page's world is rendered with the key, nor names the
  // member or header that carries it.
  const std::vector<PageScript> scripts = all_scripts(options_with());
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    EXPECT_EQ(count(scripts[i].source, kKey), i == 0 ? 1u : 0u) << "script " << i;
    if (i == 0) continue;
    EXPECT_EQ(count(scripts[i].source, "__BRIDGE_INVOKE_KEY__"), 0u) << "script " << i;
    EXPECT_EQ(count(scripts[i].source, "invoke-key"), 0u) << "script " << i;
  }
  EXPECT_NE(scripts[0].source.find("const invokeKey = " + template_value(json(kKey)) + ";"),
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
  const std::string metadata = bridge_scripts(options)[3].source;
  EXPECT_NE(metadata.find("currentWindow: { label: JSON.parse('\"main\"') }"), std::string::npos);
  EXPECT_NE(metadata.find("currentWebview: { label: JSON.parse('\"main\"') }"), std::string::npos);

  const std::string core = bridge_scripts(options)[4].source;
  EXPECT_NE(core.find("const osName = JSON.parse('\"linux\"');"), std::string::npos);
  EXPECT_NE(core.find("const protocolScheme = JSON.parse('\"http\"');"), std::string::npos);
  EXPECT_NE(core.find("JSON.parse('{\"pattern\":\"brownfield\"}')"), std::string::npos);
  options.use_https_scheme = true;
  EXPECT_NE(bridge_scripts(options)[4].source.find("const protocolScheme = JSON.parse('\"https\"');"),
            std::string::npos);

  EXPECT_NE(bridge_scripts(options)[2].source.find("JSON.parse('\"plugin:__BRIDGE_CHANNEL__|fetch\"')"),
            std::string::npos);
  EXPECT_NE(path_script().source.find("{ sep: JSON.parse('\"/\"'), delimiter: JSON.parse('\":\"') }"),
            std::string::npos);
}

TEST(BridgeScripts, FreezePrototypeOnlyWhenAskedFor) {
  BridgeScriptOptions options = options_with();
  EXPECT_EQ(bridge_scripts(options)[4].source.find("Object.freeze(Object.prototype)"), std::string::npos);
  options.freeze_prototype = true;
  const std::string core = bridge_scripts(options)[4].source;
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
    EXPECT_EQ(spliced_value(scripts[0].source, "const invokeKey = "), json(value)) << value;
    EXPECT_EQ(spliced_value(scripts[3].source, "currentWindow: { label: "), json(value)) << value;
    EXPECT_EQ(spliced_value(scripts[3].source, "currentWebview: { label: "), json(value)) << value;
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
    // Outside CI a developer without node still gets the rest of the suite;
    // in CI these checks must run.
    if (!node_installed()) {
      if (std::getenv("CI")) FAIL() << "node is not installed, and CI needs these checks to run";
      GTEST_SKIP() << "node is not installed";
    }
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

// The fake page the scripts run in, a real .js file beside this test.
constexpr const char* kHarness = QUARNEL_PAGE_SCRIPTS_HARNESS;

json harness_input(const BridgeScriptOptions& options, const std::string& fall_back_on) {
  json input = {{"key", options.invoke_key},
                {"windowLabel", options.window_label},
                {"webviewLabel", options.webview_label},
                {"fallBackOn", fall_back_on},
                {"scripts", json::array()}};
  for (const PageScript& script : all_scripts(options))
    input["scripts"].push_back({{"source", script.source}, {"shellWorld", script.shell_world}});
  return input;
}

// The whole page run twice: the fallback to script messages comes once per
// page load, after a failed request or after a reply that cannot be read.
TEST_F(NodeCheck, ScriptsBehaveInAFakePage) {
  BridgeScriptOptions options = options_with("k'\\ey</script>", "win'dow\n\\");
  options.webview_label = "main";
  for (const std::string fall_back_on : {"network", "unreadableReply"}) {
    const json input = harness_input(options, fall_back_on);
    const auto run = run_node(std::string(kHarness) + " " + write("input.json", input.dump()));
    ASSERT_TRUE(run);
    EXPECT_EQ(run->status, 0) << fall_back_on << ": " << run->output;
  }
}

// Seeded hostile page operations (page_scripts_fuzz.js): a bounded number of
// seeds here; by hand, QUARNEL_PAGE_FUZZ_SECONDS runs for that long and
// QUARNEL_PAGE_FUZZ_FROM picks the first seed. A failing seed is printed with
// the command that replays it; the input file is kept for that.
constexpr const char* kFuzz = QUARNEL_PAGE_SCRIPTS_FUZZ;

TEST_F(NodeCheck, EveryInvocationSettlesOnceWhateverThePageDoes) {
  const json input = harness_input(options_with(), "network");
  const char* seconds = std::getenv("QUARNEL_PAGE_FUZZ_SECONDS");
  const char* from = std::getenv("QUARNEL_PAGE_FUZZ_FROM");
  // Outside the test's own directory, which goes when the test ends.
  const std::filesystem::path kept =
      std::filesystem::temp_directory_path() / ("quarnel-page-fuzz-" + std::to_string(::getpid()) + ".json");
  std::ofstream(kept, std::ios::binary) << input.dump();
  const std::string arguments = std::string(kFuzz) + " " + kept.string() + " --from " + (from ? from : "1") +
                                (seconds ? std::string(" --seconds ") + seconds : std::string(" --seeds 60"));
  const auto run = run_node(arguments);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->status, 0) << run->output;
  if (seconds) std::cout << run->output;  // how many seeds a run by hand got through
  if (run->status == 0) std::filesystem::remove(kept);
}

}  // namespace
}  // namespace quarnel::bridge
