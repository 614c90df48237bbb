// The URL Pattern Standard's parsers, behind UrlPattern (support/urlpattern.hpp): the
// pattern parser, which reads one component's pattern string into a part list, the
// part list's two products (the ECMAScript regular expression the component matches
// with, and the normalized pattern string), and the constructor string parser, which
// splits a whole pattern such as "https://*.example.com/:path*" into components.
// Both parsers read with the standard's tokenizer. For urlpattern.cpp only.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/urlpattern.hpp"

namespace quarnel::support::urlpattern_detail {

template <class T>
using Result = std::expected<T, UrlPatternError>;

inline std::unexpected<UrlPatternError> fail(std::string message) {
  return std::unexpected(UrlPatternError{std::move(message)});
}

// One of the eight components of an init record.
using Field = std::optional<std::string> UrlPatternInit::*;

// ---------------------------------------------------------------------------------
// Part lists (the standard's pattern pieces) and the pattern parser.

enum class PartType { FixedText, Regexp, SegmentWildcard, FullWildcard };
enum class Modifier { None, Optional, ZeroOrMore, OneOrMore };

struct Part {
  PartType type;
  std::string value;
  Modifier modifier = Modifier::None;
  std::string name;
  std::string prefix;
  std::string suffix;
};

struct Options {
  std::string delimiter;  // one ASCII character or empty
  std::string prefix;     // one ASCII character or empty
  bool ignore_case = false;
};

// Canonicalises a piece of fixed text of the component (the standard's encoding
// callback).
using Encoder = Result<std::string> (*)(std::string_view);

Result<std::vector<Part>> parse_pattern_string(std::string_view input, const Options& options,
                                               Encoder encoder);

// ---------------------------------------------------------------------------------
// Part list -> ECMAScript regular expression and group name list.

struct GeneratedRegexp {
  std::string source;
  // One name per part that captures, in order; the i-th name takes the text of
  // capture group i + 1 of the whole expression. That pairing is by position, as the
  // URL Pattern standard builds its match result, even where a custom regexp holds
  // capture groups of its own and so moves later parts' numbers.
  std::vector<std::string> names;
};

GeneratedRegexp generate_regexp(const std::vector<Part>& parts, const Options& options);

// ---------------------------------------------------------------------------------
// Part list -> normalized pattern string.

std::string generate_pattern_string(const std::vector<Part>& parts, const Options& options);

// Text with the pattern syntax characters escaped, so that it reads as itself.
std::string escape_pattern_string(std::string_view input);

// ---------------------------------------------------------------------------------
// Constructor string parser.

// Whether a protocol component's pattern matches one of the special schemes; an
// error when the pattern does not compile.
using SpecialSchemeCheck = Result<bool> (*)(std::string_view protocol_pattern);

// The components a constructor string names, as pattern text. The protocol is
// checked as soon as it is read because a special scheme changes how the rest parses:
// it implies an authority and a "/" pathname.
Result<UrlPatternInit> parse_constructor_string(std::string_view input,
                                                SpecialSchemeCheck protocol_matches_special_scheme);

}  // namespace quarnel::support::urlpattern_detail
