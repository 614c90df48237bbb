/*
 * Reads a capability file from the root down, building each JSON object into its part of one
 * CapabilitySet and stopping at the first fault. Each reader is handed the dotted path of the
 * value it looks at and returns either a result or a Fault carrying that path. Callers pass faults
 * up unchanged, and read_capability_file alone turns one into text. The set under construction is
 * also an input: command entries check their scope ids against the scopes already stored in it, so
 * scopes have to be read before entries. The finished set owns copies of its data and keeps no
 * reference to the JSON tree.
 */
#include "context/capability_file.hpp"

#include <fmt/format.h>

#include <charconv>

#include "support/json_text.hpp"
#include "support/utf8.hpp"

namespace quarnel::context {
namespace {

using nlohmann::json;

// A fault at a member, carried out of the reader by value.
struct Fault {
  // Path from the root, built up by join and index suffixes, for example
  // `denied.greet[1].windows[0]`.
  std::string member;
  std::string message;
};

// For Read<void>, `return {}` means success.
template <typename T>
using Read = std::expected<T, Fault>;

// An empty parent stands for the root, so a top-level member is reported as `scopes` and not
// `.scopes`.
std::string join(const std::string& parent, const std::string& child) {
  return parent.empty() ? child : parent + "." + child;
}

// Refuses members outside the known list. Without this, an entry that says "window" for "windows"
// would be accepted with an empty pattern list and the mistake would go unnoticed.
Read<void> only_members(const json& object, const std::string& where,
                        std::initializer_list<std::string_view> known) {
  for (const auto& [key, value] : object.items()) {
    if (std::ranges::find(known, key) == known.end())
      return std::unexpected(Fault{join(where, key), "unknown member"});
  }
  return {};
}

// Has three outcomes: a fault for a wrong type, nullptr for a member that is absent or null, and
// otherwise a pointer to the value. Callers therefore test twice, first the expected and then the
// pointer. The pointer refers into `object` and is good only while that tree lives.
Read<const json*> member(const json& object, const std::string& where, const char* key, json::value_t type) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  if (it->type() != type) {
    const char* expected = type == json::value_t::object    ? "an object"
                           : type == json::value_t::array   ? "an array"
                           : type == json::value_t::boolean ? "true or false"
                                                            : "a string";
    return std::unexpected(
        Fault{join(where, key), std::string("expected ") + expected + ", found " + it->type_name()});
  }
  return &*it;
}

// A label glob. Every text is a pattern (an unclosed '[' is literal), but a
// range whose end comes before its start matches nothing, which is never
// what a capability meant.
Read<std::string> glob(const json& value, const std::string& where) {
  if (!value.is_string())
    return std::unexpected(Fault{where, std::string("expected a string, found ") + value.type_name()});
  // Decoded to code points so that the ends of a range compare as whole characters, not as single
  // UTF-8 bytes.
  const std::u32string text = support::decode_utf8(value.get_ref<const std::string&>());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '[') continue;
    std::size_t j = i + 1;
    // A leading '!' and a ']' in first place belong to the set's syntax or content, so the search
    // for the closing bracket starts after them: in "[]a]" the set closes at index 3, not 1.
    if (j < text.size() && text[j] == '!') ++j;
    if (j < text.size() && text[j] == ']') ++j;
    const std::size_t close = text.find(']', j);
    // With no ']' from here on, no later '[' can be closed either, so the rest is literal and
    // needs no check.
    if (close == std::u32string::npos) break;
    // The bound keeps both ends of a range inside the brackets. In "[z-a]" k is 1 and close is 4,
    // so 'z' is compared with 'a' and the glob is refused; "[a-]" has no room for a range and
    // passes.
    for (std::size_t k = j; k + 2 < close; ++k) {
      if (text[k + 1] == '-' && text[k + 2] < text[k])
        return std::unexpected(Fault{where, "glob does not compile: reversed range in a set"});
    }
    i = close;
  }
  return value.get<std::string>();
}

// An absent or null list gives an empty vector, not a fault. One bad pattern fails the whole list,
// and its index goes into the path.
Read<std::vector<std::string>> globs(const json& entry, const std::string& where, const char* key) {
  auto list = member(entry, where, key, json::value_t::array);
  if (!list) return std::unexpected(list.error());
  std::vector<std::string> out;
  if (!*list) return out;
  for (std::size_t i = 0; i < (*list)->size(); ++i) {
    auto one = glob((**list)[i], fmt::format("{}[{}]", join(where, key), i));
    if (!one) return std::unexpected(one.error());
    out.push_back(std::move(*one));
  }
  return out;
}

Read<std::uint64_t> scope_id(std::string_view text, const std::string& where) {
  std::uint64_t id = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  // Comparing `end` with the end of the text refuses trailing characters, as in "12a". A sign, a
  // leading space or a number beyond 64 bits fails in from_chars itself.
  if (text.empty() || error != std::errc() || end != text.data() + text.size())
    return std::unexpected(Fault{where, "scope id must be a decimal number"});
  return id;
}

// `set` must already hold its command scopes, since a scope id that is not found there is a fault.
Read<ResolvedCommand> entry(const json& value, const std::string& where, const CapabilitySet& set) {
  if (!value.is_object())
    return std::unexpected(Fault{where, std::string("expected an object, found ") + value.type_name()});
  if (auto ok = only_members(value, where, {"context", "windows", "webviews", "scope"}); !ok)
    return std::unexpected(ok.error());
  ResolvedCommand command;
  // Unlike the other members, the context is required. An empty `remote` means local, so a missing
  // context would otherwise read as a local entry.
  const auto context = value.find("context");
  if (context == value.end() || context->is_null())
    return std::unexpected(Fault{join(where, "context"), "missing"});
  if (context->is_string()) {
    if (*context != "local")
      return std::unexpected(Fault{join(where, "context"), "expected \"local\" or {\"remote\": ...}"});
  } else if (context->is_object()) {
    const std::string at = join(where, "context");
    if (auto ok = only_members(*context, at, {"remote"}); !ok) return std::unexpected(ok.error());
    const auto remote = context->find("remote");
    if (remote == context->end() || !remote->is_string())
      return std::unexpected(Fault{join(at, "remote"), "expected a URL pattern string"});
    // Compiled here, so a malformed pattern is a read fault and the entry stores a ready pattern.
    auto pattern = support::UrlPattern::create(remote->get<std::string>());
    if (!pattern)
      return std::unexpected(
          Fault{join(at, "remote"), "URL pattern does not compile: " + pattern.error().message});
    command.context.remote = std::move(*pattern);
  } else {
    return std::unexpected(Fault{join(where, "context"), "expected \"local\" or {\"remote\": ...}"});
  }
  auto windows = globs(value, where, "windows");
  if (!windows) return std::unexpected(windows.error());
  command.windows = std::move(*windows);
  auto webviews = globs(value, where, "webviews");
  if (!webviews) return std::unexpected(webviews.error());
  command.webviews = std::move(*webviews);
  if (const auto scope = value.find("scope"); scope != value.end() && !scope->is_null()) {
    // Negative and fractional numbers are refused, and so is a quoted "7", although the keys of
    // `scopes` are strings.
    if (!scope->is_number_unsigned())
      return std::unexpected(Fault{join(where, "scope"), "expected a scope id (a number)"});
    const auto id = scope->get<std::uint64_t>();
    if (!set.command_scopes.contains(id))
      return std::unexpected(Fault{join(where, "scope"), fmt::format("no scope {} in `scopes`", id)});
    command.scope_id = id;
  }
  return command;
}

// Checks only the shape of the two lists. The values inside are copied as they are, whatever their
// type.
Read<ResolvedScope> scope(const json& value, const std::string& where) {
  if (!value.is_object())
    return std::unexpected(Fault{where, std::string("expected an object, found ") + value.type_name()});
  if (auto ok = only_members(value, where, {"allow", "deny"}); !ok) return std::unexpected(ok.error());
  ResolvedScope out;
  for (const auto& [key, list] : {std::pair{"allow", &out.allow}, std::pair{"deny", &out.deny}}) {
    auto values = member(value, where, key, json::value_t::array);
    if (!values) return std::unexpected(values.error());
    if (*values) list->assign((*values)->begin(), (*values)->end());
  }
  return out;
}

// `out` is a map inside `set` itself. Filling it while `set` is read is fine because entries
// consult only the command scopes.
Read<void> commands(const json& root, const char* key,
                    std::map<std::string, std::vector<ResolvedCommand>>& out, const CapabilitySet& set) {
  auto map = member(root, "", key, json::value_t::object);
  if (!map) return std::unexpected(map.error());
  if (!*map) return {};
  for (const auto& [command, entries] : (*map)->items()) {
    const std::string at = join(key, command);
    if (!entries.is_array())
      return std::unexpected(Fault{at, std::string("expected an array, found ") + entries.type_name()});
    // Created before the loop, so a command with an empty array still gets a key, with no entries
    // under it.
    auto& list = out[command];
    for (std::size_t i = 0; i < entries.size(); ++i) {
      auto one = entry(entries[i], fmt::format("{}[{}]", at, i), set);
      if (!one) return std::unexpected(one.error());
      list.push_back(std::move(*one));
    }
  }
  return {};
}

Read<CapabilitySet> read(const json& root) {
  if (!root.is_object())
    return std::unexpected(Fault{"(the file)", std::string("expected an object, found ") + root.type_name()});
  if (auto ok = only_members(root, "", {"allowed", "denied", "scopes", "globalScopes", "appManifest"}); !ok)
    return std::unexpected(ok.error());
  CapabilitySet set;
  // Scopes first: entries refer to them by id.
  auto scopes = member(root, "", "scopes", json::value_t::object);
  if (!scopes) return std::unexpected(scopes.error());
  if (*scopes) {
    for (const auto& [key, value] : (*scopes)->items()) {
      const std::string at = join("scopes", key);
      auto id = scope_id(key, at);
      if (!id) return std::unexpected(id.error());
      auto one = scope(value, at);
      if (!one) return std::unexpected(one.error());
      // Keys are compared as numbers: "7" and "07" are the same id, and the one read last replaces
      // the other.
      set.command_scopes[*id] = std::move(*one);
    }
  }
  auto globals = member(root, "", "globalScopes", json::value_t::object);
  if (!globals) return std::unexpected(globals.error());
  if (*globals) {
    for (const auto& [group, value] : (*globals)->items()) {
      auto one = scope(value, join("globalScopes", group));
      if (!one) return std::unexpected(one.error());
      set.global_scopes[group] = std::move(*one);
    }
  }
  if (auto ok = commands(root, "allowed", set.allowed, set); !ok) return std::unexpected(ok.error());
  if (auto ok = commands(root, "denied", set.denied, set); !ok) return std::unexpected(ok.error());
  auto app = member(root, "", "appManifest", json::value_t::boolean);
  if (!app) return std::unexpected(app.error());
  // The pointer test comes first, so an absent or null member gives false without being
  // dereferenced.
  set.app_manifest_present = *app && (*app)->get<bool>();
  return set;
}

}  // namespace

// Text that does not parse is reported with the prefix "not JSON: " and no member path, since
// there is no tree to point into.
std::expected<CapabilitySet, std::string> read_capability_file(std::string_view text) {
  auto root = support::parse_json(text);
  if (!root) return std::unexpected("not JSON: " + root.error());
  auto set = read(*root);
  if (!set) return std::unexpected(fmt::format("member `{}`: {}", set.error().member, set.error().message));
  return std::move(*set);
}

}  // namespace quarnel::context
