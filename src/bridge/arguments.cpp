/*
 * Finds a command's named value in an invocation body and judges whether an integer fits its
 * target type, returning failures as finished message text. The header's templates call
 * lookup_argument first, then convert, which runs check_integer before get<T>(). The scope
 * functions copy raw values out of the capability set for read_scope to convert later.
 */
#include "bridge/arguments.hpp"

#include <fmt/format.h>

namespace quarnel::bridge {
namespace detail {

std::expected<const nlohmann::json*, std::string> lookup_argument(std::string_view command, const Body& body,
                                                                  std::string_view key, bool optional) {
  // An optional argument with no name simply finds nothing below; only a
  // required one can never be satisfied.
  if (key.empty() && !optional) {
    return std::unexpected(
        fmt::format("command {} has an argument with no name with a non-optional value", command));
  }
  // A bytes payload is an error even for an optional argument, since this test comes before the
  // optional one.
  const auto* json = std::get_if<nlohmann::json>(&body);
  if (json == nullptr) {
    return std::unexpected(fmt::format(
        "command {} expected a value for key {} but the IPC call used a bytes payload", command, key));
  }
  // A JSON body that is not an object counts as having no keys. The pointer returned for a hit
  // points into body, so body must outlive it.
  if (json->is_object()) {
    if (const auto it = json->find(key); it != json->end()) return &*it;
  }
  if (optional) return nullptr;
  return std::unexpected(fmt::format("command {} missing required key {}", command, key));
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view message) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, message);
}

std::optional<std::string> check_integer(const nlohmann::json& value, std::intmax_t min, std::uintmax_t max) {
  // nlohmann also reports unsigned values as is_number_integer(), so this test must come first.
  // For a range of 0 to 255, 300 fails here and -1 fails in the signed branch.
  if (value.is_number_unsigned()) {
    if (value.get<std::uintmax_t>() <= max) return std::nullopt;
  } else if (value.is_number_integer()) {
    const auto n = value.get<std::intmax_t>();
    // The n < 0 test keeps a negative number from being cast to a huge unsigned one.
    if (n >= min && (n < 0 || static_cast<std::uintmax_t>(n) <= max)) return std::nullopt;
  } else if (value.is_number_float()) {
    return fmt::format("expected an integer, but found the number {}", value.dump());
  } else {
    return fmt::format("type must be number, but is {}", value.type_name());
  }
  return fmt::format("integer {} is out of range [{}, {}]", value.dump(), min, max);
}

}  // namespace detail

context::ResolvedScope command_scope(const context::CapabilitySet& set,
                                     const std::optional<std::vector<context::ResolvedCommand>>& acl) {
  context::ResolvedScope scope;
  if (!acl) return scope;
  for (const auto& entry : *acl) {
    // Entries without a scope id, or with one the set lacks, add nothing; two entries naming the
    // same scope add its values twice.
    if (!entry.scope_id) continue;
    const auto it = set.command_scopes.find(*entry.scope_id);
    if (it == set.command_scopes.end()) continue;
    scope.allow.insert(scope.allow.end(), it->second.allow.begin(), it->second.allow.end());
    scope.deny.insert(scope.deny.end(), it->second.deny.begin(), it->second.deny.end());
  }
  return scope;
}

context::ResolvedScope global_scope(const context::CapabilitySet& set, std::string_view plugin) {
  const auto it = set.global_scopes.find(std::string(plugin));
  return it == set.global_scopes.end() ? context::ResolvedScope{} : it->second;
}

}  // namespace quarnel::bridge
