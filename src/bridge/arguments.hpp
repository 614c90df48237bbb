#pragma once
// Extracting a command's named arguments from an invocation's payload, and
// reading scope values in a command's own shape. Every failure is the message
// text the page receives.
//
//   auto path = argument<std::string>("open", invocation.body, "path");
//   auto with = optional_argument<std::string>("open", invocation.body, "with");
//
// Conversion goes through nlohmann's get<T>(), so any type with a from_json
// works; integers are range-checked first because get<T>() would silently wrap
// -1 into an unsigned type or truncate 1.5.

#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "bridge/invocation.hpp"
#include "context/capabilities.hpp"
#include "support/json_text.hpp"

namespace quarnel::bridge {

namespace detail {

// The payload member for `key`: a pointer to it, nullptr when an optional
// argument is absent, or the argument error.
std::expected<const nlohmann::json*, std::string> lookup_argument(std::string_view command, const Body& body,
                                                                  std::string_view key, bool optional);

// "invalid args `{key}` for command `{command}`: {message}"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view message);

// The message for an integer argument that is not an integer of this range.
std::optional<std::string> check_integer(const nlohmann::json& value, std::intmax_t min, std::uintmax_t max);

template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {
  using value_type = T;
};

template <typename T>
concept Integer = std::integral<T> && !std::same_as<T, bool>;

// Converts `value` to T; the error is the bare parser message.
template <typename T>
std::expected<T, std::string> convert(const nlohmann::json& value) {
  if constexpr (Integer<T>) {
    if (auto error = check_integer(value, static_cast<std::intmax_t>(std::numeric_limits<T>::min()),
                                   static_cast<std::uintmax_t>(std::numeric_limits<T>::max()))) {
      return std::unexpected(std::move(*error));
    }
  }
  try {
    return value.get<T>();
  } catch (const std::exception& error) {
    return std::unexpected(support::json_error_message(error));
  }
}

}  // namespace detail

// An optional argument: nullopt when the key is absent or its value is null.
template <typename T>
std::expected<std::optional<T>, std::string> optional_argument(std::string_view command, const Body& body,
                                                               std::string_view key) {
  auto found = detail::lookup_argument(command, body, key, true);
  if (!found) return std::unexpected(std::move(found.error()));
  if (*found == nullptr || (*found)->is_null()) return std::optional<T>{};
  auto value = detail::convert<T>(**found);
  if (!value) return std::unexpected(detail::invalid_args(key, command, value.error()));
  return std::optional<T>(std::move(*value));
}

// A required argument. An argument of type std::optional<U> is optional (absent
// or null gives nullopt), as optional_argument<U> reads it.
template <typename T>
std::expected<T, std::string> argument(std::string_view command, const Body& body, std::string_view key) {
  if constexpr (detail::is_optional<T>::value) {
    return optional_argument<typename detail::is_optional<T>::value_type>(command, body, key);
  } else {
    auto found = detail::lookup_argument(command, body, key, false);
    if (!found) return std::unexpected(std::move(found.error()));
    auto value = detail::convert<T>(**found);
    if (!value) return std::unexpected(detail::invalid_args(key, command, value.error()));
    return std::move(*value);
  }
}

// A scope read in the command's own shape.
template <typename T>
struct Scope {
  std::vector<T> allow, deny;
};

// The raw command scope: the scopes named by the matched allow entries, in
// their order; empty when the command was not checked.
context::ResolvedScope command_scope(const context::CapabilitySet& set,
                                     const std::optional<std::vector<context::ResolvedCommand>>& acl);
// The raw global scope of a plugin; empty when it has none.
context::ResolvedScope global_scope(const context::CapabilitySet& set, std::string_view plugin);

// Converts raw scope values; "error deserializing scope: {}" on the first misfit.
template <typename T>
std::expected<Scope<T>, std::string> read_scope(const context::ResolvedScope& raw) {
  Scope<T> scope;
  for (auto [from, to] : {std::pair{&raw.allow, &scope.allow}, std::pair{&raw.deny, &scope.deny}}) {
    for (const auto& value : *from) {
      auto converted = detail::convert<T>(value);
      if (!converted) return std::unexpected("error deserializing scope: " + converted.error());
      to->push_back(std::move(*converted));
    }
  }
  return scope;
}

}  // namespace quarnel::bridge
