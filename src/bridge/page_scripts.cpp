#include "bridge/page_scripts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <string_view>

#include "bridge/channel.hpp"
#include "bridge/js_escape.hpp"
#include "bridge/script_sources.hpp"
#include "support/panic.hpp"

namespace quarnel::bridge {
namespace {

// The scripts mark the places to fill as `__TEMPLATE_<name>__` (a value, spliced
// as JSON.parse of a string literal so the page receives the value itself) and
// `__RAW_<name>__` (script text inserted unchanged). Both are plain
// identifiers, so every .js file stays valid script before rendering.
constexpr std::string_view kValuePrefix = "__TEMPLATE_";
constexpr std::string_view kRawPrefix = "__RAW_";
constexpr std::string_view kSuffix = "__";

// Values of this platform. The shell runs on Linux; only "windows" and
// "android" change the form of convertFileSrc.
constexpr std::string_view kOsName = "linux";
constexpr std::string_view kPathSeparator = "/";
constexpr std::string_view kPathDelimiter = ":";

struct Substitutions {
  std::map<std::string, nlohmann::json, std::less<>> values;
  std::map<std::string, std::string, std::less<>> raw;
};

// One pass from left to right: spliced text is never scanned again, so a
// value that happens to look like a placeholder stays as it is. A placeholder
// without a substitution is a fault in the scripts, not in anything a page or
// a user can do: it panics (and the unit tests render every script).
std::string render(std::string_view text, const Substitutions& substitutions) {
  std::string out;
  out.reserve(text.size() + 256);
  std::size_t position = 0;
  while (position < text.size()) {
    const std::size_t value_at = text.find(kValuePrefix, position);
    const std::size_t raw_at = text.find(kRawPrefix, position);
    const std::size_t at = std::min(value_at, raw_at);
    if (at == std::string_view::npos) {
      break;
    }
    const bool is_value = at == value_at;
    const std::size_t name_begin = at + (is_value ? kValuePrefix : kRawPrefix).size();
    const std::size_t name_end = text.find(kSuffix, name_begin);
    if (name_end == std::string_view::npos) {
      panic(fmt::format("unterminated placeholder at offset {}", at));
    }
    const std::string_view name = text.substr(name_begin, name_end - name_begin);
    out.append(text.substr(position, at - position));
    if (is_value) {
      const auto found = substitutions.values.find(name);
      if (found == substitutions.values.end()) {
        panic(fmt::format("no value for placeholder {}", name));
      }
      out += template_value(found->second);
    } else {
      const auto found = substitutions.raw.find(name);
      if (found == substitutions.raw.end()) {
        panic(fmt::format("no script for placeholder {}", name));
      }
      out += found->second;
    }
    position = name_end + kSuffix.size();
  }
  out.append(text.substr(position));
  return out;
}

PageScript page_script(std::string_view text, const Substitutions& substitutions = {}) {
  return PageScript{render(text, substitutions), true};
}

}  // namespace

std::vector<PageScript> bridge_scripts(const BridgeScriptOptions& options) {
  Substitutions substitutions;
  substitutions.values = {
      {"invoke_key", options.invoke_key},
      {"os_name", kOsName},
      {"fetch_channel_data_command", kChannelFetchCommand},
      {"window_label", options.window_label},
      {"webview_label", options.webview_label},
      {"pattern", {{"pattern", options.pattern}}},
      {"isolation_origin", options.isolation_origin},
      {"protocol_scheme", options.use_https_scheme ? "https" : "http"},
  };
  // Parts spliced into the transport and the core are rendered first, with the
  // same values, so that their own placeholders are filled too.
  substitutions.raw = {
      {"private_line", std::string(scripts::private_line)},
      {"payload_converter", render(scripts::payload_converter, substitutions)},
      {"freeze_prototype", options.freeze_prototype ? render(scripts::freeze_prototype, substitutions) : ""},
      {"pattern", render(scripts::pattern, substitutions)},
      {"pattern_router", render(scripts::pattern_router, substitutions)},
      {"event_registry", render(scripts::event_registry, substitutions)},
  };

  // The key goes only into the relay, in the shell's own world; no script of
  // the page's world is rendered with it.
  Substitutions without_key = substitutions;
  without_key.values.erase("invoke_key");

  std::vector<PageScript> result;
  result.push_back(PageScript{render(scripts::relay, substitutions), true, true});
  result.push_back(page_script(scripts::bootstrap));
  result.push_back(page_script(scripts::transport, without_key));
  result.push_back(page_script(scripts::metadata, without_key));
  result.push_back(page_script(scripts::core, without_key));
  return result;
}

PageScript path_script() {
  Substitutions substitutions;
  substitutions.values = {{"sep", kPathSeparator}, {"delimiter", kPathDelimiter}};
  return page_script(scripts::path, substitutions);
}

PageScript event_script() { return page_script(scripts::event); }

PageScript drag_region_script() { return page_script(scripts::drag_region); }

PageScript print_script() { return page_script(scripts::print); }

PageScript zoom_keys_script() { return page_script(scripts::zoom_keys); }

}  // namespace quarnel::bridge
