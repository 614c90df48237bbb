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
#include "support/placeholder.hpp"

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

// Every known placeholder is filled (support/placeholder.hpp: one pass, so a
// value that happens to look like a placeholder stays as it is). A
// placeholder without a substitution is a fault in the scripts, not in
// anything a page or a user can do: it panics (and the unit tests render
// every script).
std::string render(std::string_view text, const Substitutions& substitutions) {
  struct Entry {
    std::string placeholder;
    const nlohmann::json* value = nullptr;
    const std::string* script = nullptr;
  };
  std::vector<Entry> entries;
  entries.reserve(substitutions.values.size() + substitutions.raw.size());
  for (const auto& [name, value] : substitutions.values)
    entries.push_back({fmt::format("{}{}{}", kValuePrefix, name, kSuffix), &value});
  for (const auto& [name, script] : substitutions.raw)
    entries.push_back({fmt::format("{}{}{}", kRawPrefix, name, kSuffix), nullptr, &script});
  std::vector<std::string_view> placeholders;
  placeholders.reserve(entries.size() + 2);
  for (const auto& entry : entries) placeholders.push_back(entry.placeholder);
  // The bare prefixes last: where one is all that matches, no substitution
  // has that name.
  placeholders.push_back(kValuePrefix);
  placeholders.push_back(kRawPrefix);
  return *support::fill_placeholders(
      text, placeholders,
      [&](std::size_t index, std::string_view rest) -> std::expected<std::string, std::string> {
        if (index < entries.size()) {
          const Entry& entry = entries[index];
          return entry.value ? template_value(*entry.value) : *entry.script;
        }
        const bool is_value = index == entries.size();
        const std::size_t name_begin = (is_value ? kValuePrefix : kRawPrefix).size();
        const std::size_t name_end = rest.find(kSuffix, name_begin);
        if (name_end == std::string_view::npos)
          panic(fmt::format("unterminated placeholder at offset {}", text.size() - rest.size()));
        panic(fmt::format("no {} for placeholder {}", is_value ? "value" : "script",
                          rest.substr(name_begin, name_end - name_begin)));
      });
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
  // same values and the two expressions every part may splice, so that their
  // own placeholders are filled too.
  substitutions.raw = {
      {"uncurry", std::string(scripts::uncurry)},
      {"private_line", std::string(scripts::private_line)},
  };
  substitutions.raw.insert({
      {"payload_converter", render(scripts::payload_converter, substitutions)},
      {"freeze_prototype", options.freeze_prototype ? render(scripts::freeze_prototype, substitutions) : ""},
      {"pattern", render(scripts::pattern, substitutions)},
      {"pattern_router", render(scripts::pattern_router, substitutions)},
      {"event_registry", render(scripts::event_registry, substitutions)},
  });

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
