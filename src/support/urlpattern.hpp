// WHATWG URL Pattern Standard: patterns over the eight URL components, built from a
// constructor string ("https://*.example.com/:path*") or from one pattern per
// component, and matched against URLs or per-component inputs.
//
// Strings are UTF-8. Each component pattern is turned into an ECMAScript regular
// expression as the standard describes; that expression is translated into RE2 syntax
// and compiled once, at construction. Constructs RE2 cannot express (backreferences,
// lookaround, the "m" modifier, strings inside classes) make construction fail with
// an error saying so, instead of matching something else.
//
// Nothing here throws. Construction returns std::expected; the standard's TypeErrors
// are UrlPatternError values.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/ecmascript_regexp.hpp"

namespace quarnel::support {

class Url;

// One pattern (or, when matching, one value) per URL component, plus an optional
// base URL that supplies the components left out. An absent member differs from an
// empty one: absent components default to "*" in a pattern.
struct UrlPatternInit {
  std::optional<std::string> protocol;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> hostname;
  std::optional<std::string> port;
  std::optional<std::string> pathname;
  std::optional<std::string> search;
  std::optional<std::string> hash;
  std::optional<std::string> base_url;

  friend bool operator==(const UrlPatternInit&, const UrlPatternInit&) = default;
};

struct UrlPatternOptions {
  // Case-insensitive matching of the pathname, search and hash components.
  bool ignore_case = false;
};

// A pattern's regular expression may nest groups "(...)" and character classes
// "[...]" at most kMaxRegexpNesting deep (support/ecmascript_regexp.hpp), counting the
// group each part is written as; deeper ones are refused with an error.

struct UrlPatternError {
  std::string message;
};

// A URL string (constructor-string syntax when building a pattern) or an init record.
using UrlPatternInput = std::variant<std::string, UrlPatternInit>;

struct UrlPatternComponentResult {
  // The component value that was matched.
  std::string input;
  // Group name to captured text; nullopt for a group that took no part in the match
  // (an optional group that matched nothing at all).
  std::map<std::string, std::optional<std::string>> groups;
};

struct UrlPatternResult {
  // What was matched: the input as given, followed by the base URL string if one was
  // given; a Url input appears as its serialization.
  std::vector<UrlPatternInput> inputs;
  UrlPatternComponentResult protocol;
  UrlPatternComponentResult username;
  UrlPatternComponentResult password;
  UrlPatternComponentResult hostname;
  UrlPatternComponentResult port;
  UrlPatternComponentResult pathname;
  UrlPatternComponentResult search;
  UrlPatternComponentResult hash;
};

class UrlPattern {
 public:
  // Builds a pattern. A string input is parsed as a constructor string; it must name
  // a protocol unless base_url is given. An init input must not come with base_url
  // (put it in the init's base_url instead).
  static std::expected<UrlPattern, UrlPatternError> create(
      const UrlPatternInput& input, std::optional<std::string_view> base_url = std::nullopt,
      const UrlPatternOptions& options = {});
  static std::expected<UrlPattern, UrlPatternError> create(const UrlPatternInput& input,
                                                           const UrlPatternOptions& options) {
    return create(input, std::nullopt, options);
  }

  // Matching. A URL string that does not parse (or whose base does not) is simply no
  // match; the only error is giving base_url together with an init input.
  std::expected<bool, UrlPatternError> test(const UrlPatternInput& input,
                                            std::optional<std::string_view> base_url = std::nullopt) const;
  std::expected<std::optional<UrlPatternResult>, UrlPatternError> exec(
      const UrlPatternInput& input, std::optional<std::string_view> base_url = std::nullopt) const;
  // Matching an already parsed URL.
  bool test(const Url& url) const;
  std::optional<UrlPatternResult> exec(const Url& url) const;

  // The normalized pattern string of each component.
  const std::string& protocol() const;
  const std::string& username() const;
  const std::string& password() const;
  const std::string& hostname() const;
  const std::string& port() const;
  const std::string& pathname() const;
  const std::string& search() const;
  const std::string& hash() const;

  // True when any component uses a custom regular expression group "(...)".
  bool has_regexp_groups() const;

  // A compiled component (pattern string, RE2 program, group names); defined in the
  // implementation so that RE2 stays out of this header. Shared because it is
  // immutable, which keeps UrlPattern cheap to copy.
  struct Component;

 private:
  UrlPattern() = default;

  std::optional<UrlPatternResult> match(const std::array<std::string, 8>& values,
                                        std::vector<UrlPatternInput> inputs) const;

  std::array<std::shared_ptr<const Component>, 8> components_;
};

}  // namespace quarnel::support
