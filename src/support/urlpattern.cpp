// WHATWG URL Pattern Standard, written from its algorithms. The sections below follow
// the standard's order: tokenizer, pattern parser, regular expression and pattern
// string generation, canonicalisation through the URL parser, the constructor string
// parser, init processing, and the public API. The regular expressions generated are
// ECMAScript; support/ecmascript_regexp.hpp translates them for RE2.
#include "support/urlpattern.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <utility>

#include "support/ecmascript_regexp.hpp"
#include "support/url.hpp"
#include "support/utf8.hpp"

namespace quarnel::support {

struct UrlPattern::Component {
  std::string pattern;
  std::unique_ptr<const RE2> regex;
  std::vector<std::string> group_names;
  std::vector<CaptureSlot> captures;  // one per group name, in the same order
  bool has_regexp_groups = false;
};

namespace {

using Error = UrlPatternError;
template <class T>
using Result = std::expected<T, Error>;

std::unexpected<Error> fail(std::string message) { return std::unexpected(Error{std::move(message)}); }

// ---------------------------------------------------------------------------------
// The standard indexes pattern strings by code point, so the tokenizer and the
// constructor string parser work on decoded text (support/utf8.hpp); everything else
// stays UTF-8. Ill-formed bytes decode to U+FFFD, which is what a USVString would hold,
// one per maximal subpart as the URL parser reads them.

char32_t first_code_point(std::string_view s) { return s.empty() ? 0 : next_utf8(s, 0).code_point; }

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

// ECMAScript's IdentifierStart / IdentifierPart, without the \u escapes.
bool is_valid_name_code_point(char32_t c, bool first) {
  return is_ecmascript_identifier_code_point(c, first);
}

// ---------------------------------------------------------------------------------
// Tokenizer.

enum class TokenType {
  Open,
  Close,
  Regexp,
  Name,
  Char,
  EscapedChar,
  OtherModifier,
  Asterisk,
  End,
  InvalidChar
};

struct Token {
  TokenType type;
  size_t index;       // code point index of the token's first code point
  std::string value;  // UTF-8
};

enum class TokenizePolicy { Strict, Lenient };

class Tokenizer {
 public:
  Tokenizer(std::u32string_view input, TokenizePolicy policy) : input_(input), policy_(policy) {}

  Result<std::vector<Token>> run() {
    const size_t length = input_.size();
    while (index_ < length) {
      seek_and_get_next(index_);
      if (code_point_ == '*') {
        add_token(TokenType::Asterisk);
      } else if (code_point_ == '+' || code_point_ == '?') {
        add_token(TokenType::OtherModifier);
      } else if (code_point_ == '\\') {
        if (index_ == length - 1) {
          if (!tokenizing_error(next_index_, index_)) return fail(error_message("a trailing backslash"));
          continue;
        }
        const size_t escaped_index = next_index_;
        get_next();
        add_token(TokenType::EscapedChar, next_index_, escaped_index);
      } else if (code_point_ == '{') {
        add_token(TokenType::Open);
      } else if (code_point_ == '}') {
        add_token(TokenType::Close);
      } else if (code_point_ == ':') {
        size_t name_position = next_index_;
        const size_t name_start = name_position;
        while (name_position < length) {
          seek_and_get_next(name_position);
          if (!is_valid_name_code_point(code_point_, name_position == name_start)) break;
          name_position = next_index_;
        }
        if (name_position <= name_start) {
          if (!tokenizing_error(name_start, index_))
            return fail(error_message("a ':' without a valid group name"));
          continue;
        }
        add_token(TokenType::Name, name_position, name_start);
      } else if (code_point_ == '(') {
        if (auto r = regexp_group(); !r) return std::unexpected(r.error());
      } else {
        add_token(TokenType::Char);
      }
    }
    add_token(TokenType::End, index_, index_);
    return std::move(tokens_);
  }

 private:
  // Scans "(...)" starting at the current '('. Only ASCII is allowed inside, nested
  // groups must be non-capturing ("(?"), and the group must be closed and non-empty.
  Result<void> regexp_group() {
    const size_t length = input_.size();
    int depth = 1;
    size_t regexp_position = next_index_;
    const size_t regexp_start = regexp_position;
    const char* problem = nullptr;
    while (regexp_position < length) {
      seek_and_get_next(regexp_position);
      if (code_point_ >= 0x80) {
        problem = "a non-ASCII character in a regular expression group";
        break;
      }
      if (regexp_position == regexp_start && code_point_ == '?') {
        problem = "a regular expression group starting with '?'";
        break;
      }
      if (code_point_ == '\\') {
        if (regexp_position == length - 1) {
          problem = "a trailing backslash in a regular expression group";
          break;
        }
        get_next();
        if (code_point_ >= 0x80) {
          problem = "a non-ASCII character in a regular expression group";
          break;
        }
        regexp_position = next_index_;
        continue;
      }
      if (code_point_ == ')') {
        if (--depth == 0) {
          regexp_position = next_index_;
          break;
        }
      } else if (code_point_ == '(') {
        ++depth;
        if (regexp_position == length - 1) {
          problem = "an unclosed regular expression group";
          break;
        }
        const size_t temporary_position = next_index_;
        get_next();
        if (code_point_ != '?') {
          problem = "a capturing group inside a regular expression group";
          break;
        }
        next_index_ = temporary_position;
      }
      regexp_position = next_index_;
    }
    if (!problem && depth != 0) problem = "an unclosed regular expression group";
    if (!problem && regexp_position - regexp_start - 1 == 0) problem = "an empty regular expression group";
    if (problem) {
      if (!tokenizing_error(regexp_start, index_)) return fail(error_message(problem));
      return {};
    }
    add_token(TokenType::Regexp, regexp_position, regexp_start, regexp_position - regexp_start - 1);
    return {};
  }

  void get_next() { code_point_ = input_[next_index_++]; }
  void seek_and_get_next(size_t index) {
    next_index_ = index;
    get_next();
  }
  void add_token(TokenType type, size_t next_position, size_t value_position, size_t value_length) {
    tokens_.push_back({type, index_, encode_utf8(input_.substr(value_position, value_length))});
    index_ = next_position;
  }
  void add_token(TokenType type, size_t next_position, size_t value_position) {
    add_token(type, next_position, value_position, next_position - value_position);
  }
  void add_token(TokenType type) { add_token(type, next_index_, index_); }

  // Strict tokenizing fails; lenient tokenizing records the text as invalid-char.
  bool tokenizing_error(size_t next_position, size_t value_position) {
    if (policy_ == TokenizePolicy::Strict) return false;
    add_token(TokenType::InvalidChar, next_position, value_position);
    return true;
  }
  std::string error_message(std::string_view what) const {
    return "invalid pattern '" + encode_utf8(input_) + "': " + std::string(what) + " at position " +
           std::to_string(index_);
  }

  std::u32string_view input_;
  TokenizePolicy policy_;
  std::vector<Token> tokens_;
  size_t index_ = 0;
  size_t next_index_ = 0;
  char32_t code_point_ = 0;
};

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

const Options kDefaultOptions{};
const Options kHostnameOptions{".", "", false};
const Options kPathnameOptions{"/", "/", false};

using Encoder = Result<std::string> (*)(std::string_view);

constexpr std::string_view kFullWildcardRegexp = ".*";

std::string escape_with(std::string_view input, std::string_view specials) {
  std::string result;
  for (char c : input) {
    if (specials.find(c) != std::string_view::npos) result += '\\';
    result += c;
  }
  return result;
}
std::string escape_regexp_string(std::string_view input) { return escape_with(input, ".+*?^${}()[]|/\\"); }
std::string escape_pattern_string(std::string_view input) { return escape_with(input, "+*?:{}()\\"); }

std::string_view modifier_string(Modifier modifier) {
  switch (modifier) {
    case Modifier::ZeroOrMore:
      return "*";
    case Modifier::Optional:
      return "?";
    case Modifier::OneOrMore:
      return "+";
    case Modifier::None:
      break;
  }
  return "";
}

std::string segment_wildcard_regexp(const Options& options) {
  return "[^" + escape_regexp_string(options.delimiter) + "]+?";
}

class PatternParser {
 public:
  static Result<std::vector<Part>> parse(std::string_view input, const Options& options, Encoder encoder) {
    const auto code_points = decode_utf8(input);
    auto tokens = Tokenizer(code_points, TokenizePolicy::Strict).run();
    if (!tokens) return std::unexpected(tokens.error());
    PatternParser parser(std::move(*tokens), encoder, options, input);
    if (auto r = parser.run(); !r) return std::unexpected(r.error());
    return std::move(parser.parts_);
  }

 private:
  PatternParser(std::vector<Token> tokens, Encoder encoder, const Options& options, std::string_view input)
      : tokens_(std::move(tokens)),
        encoder_(encoder),
        segment_wildcard_(segment_wildcard_regexp(options)),
        options_(options),
        input_(input) {}

  Result<void> run() {
    while (index_ < tokens_.size()) {
      // A group without braces: <prefix char><name><regexp><modifier>.
      const Token* char_token = try_consume(TokenType::Char);
      const Token* name_token = try_consume(TokenType::Name);
      const Token* regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
      if (name_token || regexp_or_wildcard) {
        std::string prefix = char_token ? char_token->value : std::string{};
        if (!prefix.empty() && prefix != options_.prefix) {
          pending_fixed_value_ += prefix;
          prefix.clear();
        }
        if (auto r = maybe_add_part_from_pending(); !r) return r;
        const Token* modifier_token = try_consume_modifier();
        if (auto r = add_part(prefix, name_token, regexp_or_wildcard, "", modifier_token); !r) return r;
        continue;
      }
      // Plain text is buffered so that runs of it become one fixed-text part.
      const Token* fixed_token = char_token ? char_token : try_consume(TokenType::EscapedChar);
      if (fixed_token) {
        pending_fixed_value_ += fixed_token->value;
        continue;
      }
      // A braced group: {<prefix><name><regexp><suffix>}<modifier>.
      if (try_consume(TokenType::Open)) {
        const std::string prefix = consume_text();
        name_token = try_consume(TokenType::Name);
        regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
        const std::string suffix = consume_text();
        if (!try_consume(TokenType::Close))
          return fail(error("a '{' group that is not closed where expected"));
        const Token* modifier_token = try_consume_modifier();
        if (auto r = add_part(prefix, name_token, regexp_or_wildcard, suffix, modifier_token); !r) return r;
        continue;
      }
      if (auto r = maybe_add_part_from_pending(); !r) return r;
      if (!try_consume(TokenType::End)) return fail(error("unexpected '" + tokens_[index_].value + "'"));
    }
    return {};
  }

  const Token* try_consume(TokenType type) {
    if (tokens_[index_].type != type) return nullptr;
    return &tokens_[index_++];
  }
  const Token* try_consume_modifier() {
    const Token* token = try_consume(TokenType::OtherModifier);
    return token ? token : try_consume(TokenType::Asterisk);
  }
  const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
    const Token* token = try_consume(TokenType::Regexp);
    if (!name_token && !token) token = try_consume(TokenType::Asterisk);
    return token;
  }
  std::string consume_text() {
    std::string result;
    for (;;) {
      const Token* token = try_consume(TokenType::Char);
      if (!token) token = try_consume(TokenType::EscapedChar);
      if (!token) return result;
      result += token->value;
    }
  }

  Result<void> maybe_add_part_from_pending() {
    if (pending_fixed_value_.empty()) return {};
    auto encoded = encoder_(pending_fixed_value_);
    if (!encoded) return std::unexpected(encoded.error());
    pending_fixed_value_.clear();
    parts_.push_back({PartType::FixedText, std::move(*encoded)});
    return {};
  }

  Result<void> add_part(const std::string& prefix, const Token* name_token, const Token* regexp_or_wildcard,
                        const std::string& suffix, const Token* modifier_token) {
    Modifier modifier = Modifier::None;
    if (modifier_token) {
      modifier = modifier_token->value == "?"   ? Modifier::Optional
                 : modifier_token->value == "*" ? Modifier::ZeroOrMore
                                                : Modifier::OneOrMore;
    }
    // "{foo}" without a modifier is just text and joins the neighbouring text.
    if (!name_token && !regexp_or_wildcard && modifier == Modifier::None) {
      pending_fixed_value_ += prefix;
      return {};
    }
    if (auto r = maybe_add_part_from_pending(); !r) return r;
    // "{foo}?" is optional text: it cannot merge with anything, so it is its own part.
    if (!name_token && !regexp_or_wildcard) {
      if (prefix.empty()) return {};
      auto encoded = encoder_(prefix);
      if (!encoded) return std::unexpected(encoded.error());
      parts_.push_back({PartType::FixedText, std::move(*encoded), modifier});
      return {};
    }
    // Going through the regexp value first makes "(.*)" the same part as "*", and
    // a regexp equal to the segment wildcard the same as a bare ":name".
    std::string regexp_value;
    if (!regexp_or_wildcard) {
      regexp_value = segment_wildcard_;
    } else if (regexp_or_wildcard->type == TokenType::Asterisk) {
      regexp_value = kFullWildcardRegexp;
    } else {
      regexp_value = regexp_or_wildcard->value;
    }
    PartType type = PartType::Regexp;
    if (regexp_value == segment_wildcard_) {
      type = PartType::SegmentWildcard;
      regexp_value.clear();
    } else if (regexp_value == kFullWildcardRegexp) {
      type = PartType::FullWildcard;
      regexp_value.clear();
    }
    std::string name;
    if (name_token) {
      name = name_token->value;
    } else {
      name = std::to_string(next_numeric_name_++);
    }
    if (std::ranges::any_of(parts_, [&](const Part& part) { return part.name == name; })) {
      return fail(error("duplicate group name '" + name + "'"));
    }
    auto encoded_prefix = encoder_(prefix);
    if (!encoded_prefix) return std::unexpected(encoded_prefix.error());
    auto encoded_suffix = encoder_(suffix);
    if (!encoded_suffix) return std::unexpected(encoded_suffix.error());
    parts_.push_back({type, std::move(regexp_value), modifier, std::move(name), std::move(*encoded_prefix),
                      std::move(*encoded_suffix)});
    return {};
  }

  std::string error(std::string_view what) const {
    return "invalid pattern '" + input_ + "': " + std::string(what);
  }

  std::vector<Token> tokens_;
  Encoder encoder_;
  std::string segment_wildcard_;
  const Options& options_;
  std::string input_;
  std::vector<Part> parts_;
  std::string pending_fixed_value_;
  size_t index_ = 0;
  size_t next_numeric_name_ = 0;
};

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

GeneratedRegexp generate_regexp(const std::vector<Part>& parts, const Options& options) {
  std::string result = "^";
  std::vector<std::string> names;
  for (const Part& part : parts) {
    if (part.type == PartType::FixedText) {
      if (part.modifier == Modifier::None) {
        result += escape_regexp_string(part.value);
      } else {
        result += "(?:" + escape_regexp_string(part.value) + ")";
        result += modifier_string(part.modifier);
      }
      continue;
    }
    names.push_back(part.name);
    const bool repeating = part.modifier == Modifier::ZeroOrMore || part.modifier == Modifier::OneOrMore;
    std::string regexp_value = part.value;
    if (part.type == PartType::SegmentWildcard) {
      regexp_value = segment_wildcard_regexp(options);
    } else if (part.type == PartType::FullWildcard) {
      regexp_value = kFullWildcardRegexp;
    }
    if (part.prefix.empty() && part.suffix.empty()) {
      if (!repeating) {
        result += "(" + regexp_value + ")";
        result += modifier_string(part.modifier);
      } else {
        result += "((?:" + regexp_value + ")";
        result += modifier_string(part.modifier);
        result += ")";
      }
      continue;
    }
    const std::string prefix = escape_regexp_string(part.prefix);
    const std::string suffix = escape_regexp_string(part.suffix);
    if (!repeating) {
      result += "(?:" + prefix + "(" + regexp_value + ")" + suffix + ")";
      result += modifier_string(part.modifier);
      continue;
    }
    // The prefix and suffix separate repetitions but do not lead or trail them.
    result += "(?:" + prefix + "((?:" + regexp_value + ")(?:" + suffix + prefix + "(?:" + regexp_value +
              "))*)" + suffix + ")";
    if (part.modifier == Modifier::ZeroOrMore) result += "?";
  }
  result += "$";
  return {std::move(result), std::move(names)};
}

// ---------------------------------------------------------------------------------
// Part list -> normalized pattern string.

std::string generate_pattern_string(const std::vector<Part>& parts, const Options& options) {
  std::string result;
  for (size_t index = 0; index < parts.size(); ++index) {
    const Part& part = parts[index];
    const Part* previous = index > 0 ? &parts[index - 1] : nullptr;
    const Part* next = index + 1 < parts.size() ? &parts[index + 1] : nullptr;
    if (part.type == PartType::FixedText) {
      if (part.modifier == Modifier::None) {
        result += escape_pattern_string(part.value);
      } else {
        result += "{" + escape_pattern_string(part.value) + "}";
        result += modifier_string(part.modifier);
      }
      continue;
    }
    const bool custom_name = !is_ascii_digit(static_cast<unsigned char>(part.name[0]));
    bool needs_grouping = !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
    // A bare ":name" followed directly by text that could continue the name, or by
    // a numbered group, needs braces to keep its extent when parsed again.
    if (!needs_grouping && custom_name && part.type == PartType::SegmentWildcard &&
        part.modifier == Modifier::None && next && next->prefix.empty() && next->suffix.empty()) {
      if (next->type == PartType::FixedText) {
        needs_grouping = is_valid_name_code_point(first_code_point(next->value), false);
      } else {
        needs_grouping = is_ascii_digit(static_cast<unsigned char>(next->name[0]));
      }
    }
    // Text ending in the prefix character would otherwise be taken as this group's
    // prefix on reparsing.
    if (!needs_grouping && part.prefix.empty() && previous && previous->type == PartType::FixedText &&
        !previous->value.empty() && !options.prefix.empty() && previous->value.back() == options.prefix[0]) {
      needs_grouping = true;
    }
    if (needs_grouping) result += "{";
    result += escape_pattern_string(part.prefix);
    if (custom_name) result += ":" + part.name;
    if (part.type == PartType::Regexp) {
      result += "(" + part.value + ")";
    } else if (part.type == PartType::SegmentWildcard && !custom_name) {
      result += "(" + segment_wildcard_regexp(options) + ")";
    } else if (part.type == PartType::FullWildcard) {
      if (!custom_name && (!previous || previous->type == PartType::FixedText ||
                           previous->modifier != Modifier::None || needs_grouping || !part.prefix.empty())) {
        result += "*";
      } else {
        result += "(" + std::string(kFullWildcardRegexp) + ")";
      }
    }
    if (part.type == PartType::SegmentWildcard && custom_name && !part.suffix.empty() &&
        is_valid_name_code_point(first_code_point(part.suffix), false)) {
      result += "\\";
    }
    result += escape_pattern_string(part.suffix);
    if (needs_grouping) result += "}";
    result += modifier_string(part.modifier);
  }
  return result;
}

// ---------------------------------------------------------------------------------
// Canonicalisation through the URL parser (the encoding callbacks).

Url dummy_url(std::string_view text = "https://dummy.invalid/") { return Url::parse(text).value_or(Url{}); }

Result<std::string> canonicalize_protocol(std::string_view value) {
  if (value.empty()) return std::string{};
  auto url = Url::parse(std::string(value) + "://dummy.invalid/");
  if (!url) return fail("invalid protocol '" + std::string(value) + "'");
  return url->scheme();
}

Result<std::string> canonicalize_username(std::string_view value) {
  if (value.empty()) return std::string{};
  Url url = dummy_url();
  url.set_username(value);
  return url.raw_username();
}

Result<std::string> canonicalize_password(std::string_view value) {
  if (value.empty()) return std::string{};
  Url url = dummy_url();
  url.set_password(value);
  return url.raw_password();
}

Result<std::string> canonicalize_hostname(std::string_view value) {
  if (value.empty()) return std::string{};
  Url url = dummy_url();
  if (!url.parse_with_state_override(value, UrlState::Hostname)) {
    return fail("invalid hostname '" + std::string(value) + "'");
  }
  return url.raw_host().value_or(std::string{});
}

Result<std::string> canonicalize_ipv6_hostname(std::string_view value) {
  std::string result;
  for (char c : value) {
    if (!std::isxdigit(static_cast<unsigned char>(c)) && c != '[' && c != ']' && c != ':') {
      return fail("invalid IPv6 hostname '" + std::string(value) + "'");
    }
    result += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return result;
}

// The dummy URL's scheme only decides which default port is dropped. A dummy with a
// non-special scheme plus an explicit check against the given protocol's default
// port works for any protocol text, even one that is not a valid scheme. Without a
// protocol (a port pattern's text pieces) no port is dropped: the standard's https
// dummy would turn the "443" of a pattern such as "443*" into "", which is not what
// the pattern says (web-platform-tests expect "443*" to stay).
Result<std::string> canonicalize_port(std::string_view value, std::optional<std::string_view> protocol) {
  if (value.empty()) return std::string{};
  Url url = dummy_url("quarnel-dummy://dummy.invalid/");
  if (!url.parse_with_state_override(value, UrlState::Port))
    return fail("invalid port '" + std::string(value) + "'");
  const auto port = url.port_number();
  if (!port || (protocol && default_port(*protocol) == port)) return std::string{};
  return std::to_string(*port);
}

Result<std::string> canonicalize_port_pattern(std::string_view value) {
  return canonicalize_port(value, std::nullopt);
}

Result<std::string> canonicalize_pathname(std::string_view value) {
  if (value.empty()) return std::string{};
  // The parser would add a leading "/" and could fold a leading "." segment; a
  // throwaway "/-" in front keeps the piece as written and is cut off again.
  const bool leading_slash = value.front() == '/';
  Url url = dummy_url();
  url.set_pathname(leading_slash ? std::string(value) : "/-" + std::string(value));
  std::string result = url.raw_path();
  return leading_slash ? result : result.substr(std::min<size_t>(2, result.size()));
}

Result<std::string> canonicalize_opaque_pathname(std::string_view value) {
  if (value.empty()) return std::string{};
  Url url = dummy_url("quarnel-dummy:");  // an empty opaque path
  if (!url.parse_with_state_override(value, UrlState::OpaquePath)) {
    return fail("invalid pathname '" + std::string(value) + "'");
  }
  return url.raw_path();
}

Result<std::string> canonicalize_search(std::string_view value) {
  if (value.empty()) return std::string{};
  Url url = dummy_url("https://dummy.invalid/?");
  url.parse_with_state_override(value, UrlState::Query);
  return url.query().value_or(std::string{});
}

Result<std::string> canonicalize_hash(std::string_view value) {
  if (value.empty()) return std::string{};
  Url url = dummy_url("https://dummy.invalid/#");
  url.parse_with_state_override(value, UrlState::Fragment);
  return url.fragment().value_or(std::string{});
}

// ---------------------------------------------------------------------------------
// Components.

using Component = UrlPattern::Component;

Result<std::shared_ptr<const Component>> compile_component(std::string_view input, Encoder encoder,
                                                           const Options& options) {
  auto parts = PatternParser::parse(input, options, encoder);
  if (!parts) return std::unexpected(parts.error());
  auto [ecma_regexp, names] = generate_regexp(*parts, options);
  auto translation = translate_ecmascript_regexp(ecma_regexp, options.ignore_case);
  if (!translation) return fail(std::move(translation.error()));
  RE2::Options re2_options;
  re2_options.set_encoding(RE2::Options::EncodingUTF8);
  re2_options.set_case_sensitive(!options.ignore_case);
  re2_options.set_log_errors(false);
  re2_options.set_max_mem(64 << 20);  // large Unicode classes under case folding need room
  auto regex = std::make_unique<const RE2>(translation->pattern, re2_options);
  if (!regex->ok()) {
    return fail("regular expression /" + ecma_regexp + "/ is not supported: " + regex->error());
  }
  auto component = std::make_shared<Component>();
  component->pattern = generate_pattern_string(*parts, options);
  component->regex = std::move(regex);
  // Every part that captures has a group of its own, so there are at least as many
  // capture groups as names.
  if (names.size() > translation->captures.size())
    return fail("regular expression /" + ecma_regexp + "/ has unbalanced groups");
  component->captures.assign(translation->captures.begin(),
                             translation->captures.begin() + static_cast<std::ptrdiff_t>(names.size()));
  component->group_names = std::move(names);
  component->has_regexp_groups =
      std::ranges::any_of(*parts, [](const Part& part) { return part.type == PartType::Regexp; });
  return component;
}

constexpr std::string_view kSpecialSchemes[] = {"ftp", "file", "http", "https", "ws", "wss"};

bool protocol_matches_special_scheme(const Component& protocol) {
  return std::ranges::any_of(kSpecialSchemes, [&](std::string_view scheme) {
    return RE2::PartialMatch(re2::StringPiece(scheme.data(), scheme.size()), *protocol.regex);
  });
}

bool hostname_pattern_is_ipv6(std::string_view input) {
  if (input.size() < 2) return false;
  return input[0] == '[' || ((input[0] == '{' || input[0] == '\\') && input[1] == '[');
}

// ---------------------------------------------------------------------------------
// Init records, indexed by component.

enum ComponentIndex { kProtocol, kUsername, kPassword, kHostname, kPort, kPathname, kSearch, kHash };

using Field = std::optional<std::string> UrlPatternInit::*;
constexpr std::array<Field, 8> kFields = {&UrlPatternInit::protocol, &UrlPatternInit::username,
                                          &UrlPatternInit::password, &UrlPatternInit::hostname,
                                          &UrlPatternInit::port,     &UrlPatternInit::pathname,
                                          &UrlPatternInit::search,   &UrlPatternInit::hash};

// ---------------------------------------------------------------------------------
// Constructor string parser.

class ConstructorStringParser {
 public:
  static Result<UrlPatternInit> parse(std::string_view input) {
    ConstructorStringParser parser(input);
    auto tokens = Tokenizer(parser.input_, TokenizePolicy::Lenient).run();
    if (!tokens) return std::unexpected(tokens.error());
    parser.tokens_ = std::move(*tokens);
    if (auto r = parser.run(); !r) return std::unexpected(r.error());
    return std::move(parser.result_);
  }

 private:
  enum class State {
    Init,
    Protocol,
    Authority,
    Username,
    Password,
    Hostname,
    Port,
    Pathname,
    Search,
    Hash,
    Done
  };

  explicit ConstructorStringParser(std::string_view input) : input_(decode_utf8(input)) {}

  Result<void> run() {
    while (token_index_ < tokens_.size()) {
      token_increment_ = 1;
      if (tokens_[token_index_].type == TokenType::End) {
        if (state_ == State::Init) {
          // No protocol terminator anywhere: a relative pattern, which starts at
          // the pathname, the search or the hash.
          rewind();
          if (is_hash_prefix()) {
            change_state(State::Hash, 1);
          } else if (is_search_prefix()) {
            change_state(State::Search, 1);
          } else {
            change_state(State::Pathname, 0);
          }
          token_index_ += token_increment_;
          continue;
        }
        if (state_ == State::Authority) {
          // No "@" was found, so there is no username or password.
          rewind_and_set_state(State::Hostname);
          token_index_ += token_increment_;
          continue;
        }
        change_state(State::Done, 0);
        break;
      }
      // Component boundaries never fall inside "{...}".
      if (tokens_[token_index_].type == TokenType::Open) {
        ++group_depth_;
        token_index_ += token_increment_;
        continue;
      }
      if (group_depth_ > 0) {
        if (tokens_[token_index_].type == TokenType::Close) {
          --group_depth_;
        } else {
          token_index_ += token_increment_;
          continue;
        }
      }
      if (auto r = step(); !r) return r;
      token_index_ += token_increment_;
    }
    // A hostname without a port means the default port, not any port.
    if (result_.hostname && !result_.port) result_.port = "";
    return {};
  }

  Result<void> step() {
    switch (state_) {
      case State::Init:
        if (is_protocol_suffix()) rewind_and_set_state(State::Protocol);
        break;
      case State::Protocol:
        if (is_protocol_suffix()) {
          if (auto r = compute_protocol_matches_special_scheme(); !r) return r;
          State next_state = State::Pathname;
          size_t skip = 1;
          if (next_is_authority_slashes()) {
            next_state = State::Authority;
            skip = 3;
          } else if (protocol_matches_special_scheme_) {
            next_state = State::Authority;
          }
          change_state(next_state, skip);
        }
        break;
      case State::Authority:
        if (is_identity_terminator()) {
          rewind_and_set_state(State::Username);
        } else if (is_pathname_start() || is_search_prefix() || is_hash_prefix()) {
          rewind_and_set_state(State::Hostname);
        }
        break;
      case State::Username:
        if (is_password_prefix()) {
          change_state(State::Password, 1);
        } else if (is_identity_terminator()) {
          change_state(State::Hostname, 1);
        }
        break;
      case State::Password:
        if (is_identity_terminator()) change_state(State::Hostname, 1);
        break;
      case State::Hostname:
        if (is_char(token_index_, U'[')) {
          ++ipv6_bracket_depth_;
        } else if (is_char(token_index_, U']')) {
          --ipv6_bracket_depth_;
        } else if (is_char(token_index_, U':') && ipv6_bracket_depth_ == 0) {
          change_state(State::Port, 1);
        } else if (is_pathname_start()) {
          change_state(State::Pathname, 0);
        } else if (is_search_prefix()) {
          change_state(State::Search, 1);
        } else if (is_hash_prefix()) {
          change_state(State::Hash, 1);
        }
        break;
      case State::Port:
        if (is_pathname_start()) {
          change_state(State::Pathname, 0);
        } else if (is_search_prefix()) {
          change_state(State::Search, 1);
        } else if (is_hash_prefix()) {
          change_state(State::Hash, 1);
        }
        break;
      case State::Pathname:
        if (is_search_prefix()) {
          change_state(State::Search, 1);
        } else if (is_hash_prefix()) {
          change_state(State::Hash, 1);
        }
        break;
      case State::Search:
        if (is_hash_prefix()) change_state(State::Hash, 1);
        break;
      case State::Hash:
      case State::Done:
        break;
    }
    return {};
  }

  static Field field_of(State state) {
    switch (state) {
      case State::Protocol:
        return &UrlPatternInit::protocol;
      case State::Username:
        return &UrlPatternInit::username;
      case State::Password:
        return &UrlPatternInit::password;
      case State::Hostname:
        return &UrlPatternInit::hostname;
      case State::Port:
        return &UrlPatternInit::port;
      case State::Pathname:
        return &UrlPatternInit::pathname;
      case State::Search:
        return &UrlPatternInit::search;
      case State::Hash:
        return &UrlPatternInit::hash;
      default:
        return nullptr;
    }
  }

  void change_state(State new_state, size_t skip) {
    if (Field field = field_of(state_)) result_.*field = make_component_string();
    // Leaving the authority for a later component fills the skipped components
    // with empty patterns (the pathname with "/" for special schemes), so that a
    // pattern such as "https://example.com?q" does not leave them as wildcards.
    if (state_ != State::Init && new_state != State::Done) {
      const auto in = [](State s, std::initializer_list<State> set) {
        return std::ranges::find(set, s) != set.end();
      };
      using enum State;
      if (in(state_, {Protocol, Authority, Username, Password}) &&
          in(new_state, {Port, Pathname, Search, Hash}) && !result_.hostname) {
        result_.hostname = "";
      }
      if (in(state_, {Protocol, Authority, Username, Password, Hostname, Port}) &&
          in(new_state, {Search, Hash}) && !result_.pathname) {
        result_.pathname = protocol_matches_special_scheme_ ? "/" : "";
      }
      if (in(state_, {Protocol, Authority, Username, Password, Hostname, Port, Pathname}) &&
          new_state == Hash && !result_.search) {
        result_.search = "";
      }
    }
    state_ = new_state;
    token_index_ += skip;
    component_start_ = token_index_;
    token_increment_ = 0;
  }

  void rewind() {
    token_index_ = component_start_;
    token_increment_ = 0;
  }
  void rewind_and_set_state(State state) {
    rewind();
    state_ = state;
  }

  const Token& safe_token(size_t index) const {
    return index < tokens_.size() ? tokens_[index] : tokens_.back();
  }

  // True when the token is literally `value` (and not pattern syntax).
  bool is_char(size_t index, char32_t value) const {
    const Token& token = safe_token(index);
    std::string expected;
    append_utf8(expected, value);
    if (token.value != expected) return false;
    return token.type == TokenType::Char || token.type == TokenType::EscapedChar ||
           token.type == TokenType::InvalidChar;
  }
  bool is_protocol_suffix() const { return is_char(token_index_, U':'); }
  bool next_is_authority_slashes() const {
    return is_char(token_index_ + 1, U'/') && is_char(token_index_ + 2, U'/');
  }
  bool is_identity_terminator() const { return is_char(token_index_, U'@'); }
  bool is_password_prefix() const { return is_char(token_index_, U':'); }
  bool is_pathname_start() const { return is_char(token_index_, U'/'); }
  bool is_hash_prefix() const { return is_char(token_index_, U'#'); }
  // A "?" is a modifier after a group, and the search prefix elsewhere.
  bool is_search_prefix() const {
    if (is_char(token_index_, U'?')) return true;
    if (tokens_[token_index_].value != "?") return false;
    if (token_index_ == 0) return true;
    const TokenType previous = safe_token(token_index_ - 1).type;
    return previous != TokenType::Name && previous != TokenType::Regexp && previous != TokenType::Close &&
           previous != TokenType::Asterisk;
  }

  std::string make_component_string() const {
    const size_t start = safe_token(component_start_).index;
    const size_t end = tokens_[token_index_].index;
    return encode_utf8(std::u32string_view(input_).substr(start, end - start));
  }

  // The protocol is compiled early because a special scheme changes how the rest
  // parses: it implies an authority and a "/" pathname.
  Result<void> compute_protocol_matches_special_scheme() {
    auto component = compile_component(make_component_string(), canonicalize_protocol, kDefaultOptions);
    if (!component) return std::unexpected(component.error());
    if (protocol_matches_special_scheme(**component)) protocol_matches_special_scheme_ = true;
    return {};
  }

  std::u32string input_;
  std::vector<Token> tokens_;
  UrlPatternInit result_;
  size_t component_start_ = 0;
  size_t token_index_ = 0;
  size_t token_increment_ = 1;
  int group_depth_ = 0;
  int ipv6_bracket_depth_ = 0;
  bool protocol_matches_special_scheme_ = false;
  State state_ = State::Init;
};

// ---------------------------------------------------------------------------------
// Init processing: fill in from the base URL, then canonicalise (for matching) or
// keep as pattern text (for construction).

enum class InitType { Pattern, Url };

std::string process_base_url_string(std::string_view input, InitType type) {
  return type == InitType::Pattern ? escape_pattern_string(input) : std::string(input);
}

bool is_absolute_pathname(std::string_view input, InitType type) {
  if (input.empty()) return false;
  if (input[0] == '/') return true;
  if (type == InitType::Url || input.size() < 2) return false;
  return (input[0] == '\\' || input[0] == '{') && input[1] == '/';
}

Result<UrlPatternInit> process_init(const UrlPatternInit& init, InitType type, UrlPatternInit result) {
  const bool pattern = type == InitType::Pattern;
  std::optional<Url> base;
  if (init.base_url) {
    // A component is inherited from the base only when the init names nothing at
    // least as specific (protocol, hostname, port, pathname, search, hash; and
    // username, password after the port).
    base = Url::parse(*init.base_url);
    if (!base) return fail("invalid base URL '" + *init.base_url + "'");
    const auto has = [&](std::initializer_list<int> indexes) {
      return std::ranges::any_of(indexes, [&](int i) { return (init.*kFields[i]).has_value(); });
    };
    if (!init.protocol) result.protocol = process_base_url_string(base->scheme(), type);
    if (!pattern && !has({kProtocol, kHostname, kPort, kUsername})) {
      result.username = process_base_url_string(base->raw_username(), type);
    }
    if (!pattern && !has({kProtocol, kHostname, kPort, kUsername, kPassword})) {
      result.password = process_base_url_string(base->raw_password(), type);
    }
    if (!has({kProtocol, kHostname})) {
      result.hostname = process_base_url_string(base->raw_host().value_or(std::string{}), type);
    }
    if (!has({kProtocol, kHostname, kPort})) {
      result.port = base->port_number() ? std::to_string(*base->port_number()) : std::string{};
    }
    if (!has({kProtocol, kHostname, kPort, kPathname})) {
      result.pathname = process_base_url_string(base->raw_path(), type);
    }
    if (!has({kProtocol, kHostname, kPort, kPathname, kSearch})) {
      result.search = process_base_url_string(base->query().value_or(std::string{}), type);
    }
    if (!has({kProtocol, kHostname, kPort, kPathname, kSearch, kHash})) {
      result.hash = process_base_url_string(base->fragment().value_or(std::string{}), type);
    }
  }

  // Pattern text is kept as written; values to match are canonicalised.
  const auto set = [&](Field field, std::string_view value, const auto& canonicalize) -> Result<void> {
    if (pattern) {
      result.*field = std::string(value);
      return {};
    }
    auto canonical = canonicalize(value);
    if (!canonical) return std::unexpected(canonical.error());
    result.*field = std::move(*canonical);
    return {};
  };
  const auto strip = [](std::string_view value, bool leading, char c) {
    if (value.empty() || (leading ? value.front() : value.back()) != c) return value;
    return leading ? value.substr(1) : value.substr(0, value.size() - 1);
  };

  Result<void> r;
  if (init.protocol)
    r = set(&UrlPatternInit::protocol, strip(*init.protocol, false, ':'), canonicalize_protocol);
  if (r && init.username) r = set(&UrlPatternInit::username, *init.username, canonicalize_username);
  if (r && init.password) r = set(&UrlPatternInit::password, *init.password, canonicalize_password);
  if (r && init.hostname) r = set(&UrlPatternInit::hostname, *init.hostname, canonicalize_hostname);
  const std::string protocol = result.protocol.value_or(std::string{});
  if (r && init.port) {
    r = set(&UrlPatternInit::port, *init.port,
            [&](std::string_view v) { return canonicalize_port(v, protocol); });
  }
  if (r && init.pathname) {
    std::string pathname = *init.pathname;
    // A relative pathname resolves against the base URL's directory.
    if (base && !base->has_opaque_path() && !is_absolute_pathname(pathname, type)) {
      const std::string base_path = process_base_url_string(base->raw_path(), type);
      if (const size_t slash = base_path.rfind('/'); slash != std::string::npos) {
        pathname = base_path.substr(0, slash + 1) + pathname;
      }
    }
    const bool special = protocol.empty() || is_special_scheme(protocol);
    r = set(&UrlPatternInit::pathname, pathname,
            special ? canonicalize_pathname : canonicalize_opaque_pathname);
  }
  if (r && init.search) r = set(&UrlPatternInit::search, strip(*init.search, true, '?'), canonicalize_search);
  if (r && init.hash) r = set(&UrlPatternInit::hash, strip(*init.hash, true, '#'), canonicalize_hash);
  if (!r) return std::unexpected(r.error());
  return result;
}

std::array<std::string, 8> values_of(const Url& url) {
  return {url.scheme(),
          url.raw_username(),
          url.raw_password(),
          url.raw_host().value_or(std::string{}),
          url.port_number() ? std::to_string(*url.port_number()) : std::string{},
          url.raw_path(),
          url.query().value_or(std::string{}),
          url.fragment().value_or(std::string{})};
}

}  // namespace

// ---------------------------------------------------------------------------------
// Public API.

std::expected<UrlPattern, UrlPatternError> UrlPattern::create(const UrlPatternInput& input,
                                                              std::optional<std::string_view> base_url,
                                                              const UrlPatternOptions& options) {
  UrlPatternInit init;
  if (const auto* text = std::get_if<std::string>(&input)) {
    auto parsed = ConstructorStringParser::parse(*text);
    if (!parsed) return std::unexpected(parsed.error());
    init = std::move(*parsed);
    if (!base_url && !init.protocol) {
      return fail("pattern '" + *text + "' is relative and needs a base URL");
    }
    if (base_url) init.base_url = std::string(*base_url);
  } else {
    if (base_url) return fail("a base URL cannot be given separately from an init record");
    init = std::get<UrlPatternInit>(input);
  }

  auto processed = process_init(init, InitType::Pattern, {});
  if (!processed) return std::unexpected(processed.error());
  for (Field field : kFields) {
    if (!(*processed.*field)) *processed.*field = "*";
  }
  if (const auto port = default_port(*processed->protocol);
      is_special_scheme(*processed->protocol) && port && *processed->port == std::to_string(*port)) {
    processed->port = "";
  }

  UrlPattern pattern;
  Options ignore_case_options = kDefaultOptions;
  ignore_case_options.ignore_case = options.ignore_case;
  Options pathname_options = kPathnameOptions;
  pathname_options.ignore_case = options.ignore_case;
  const bool ipv6 = hostname_pattern_is_ipv6(*processed->hostname);
  const std::array<std::tuple<Encoder, const Options*>, 8> plan = {{
      {canonicalize_protocol, &kDefaultOptions},
      {canonicalize_username, &kDefaultOptions},
      {canonicalize_password, &kDefaultOptions},
      {ipv6 ? canonicalize_ipv6_hostname : canonicalize_hostname, &kHostnameOptions},
      {canonicalize_port_pattern, &kDefaultOptions},
      {nullptr, nullptr},  // the pathname depends on the compiled protocol, below
      {canonicalize_search, &ignore_case_options},
      {canonicalize_hash, &ignore_case_options},
  }};
  for (size_t i = 0; i < plan.size(); ++i) {
    auto [encoder, compile_options] = plan[i];
    if (i == kPathname) {
      const bool special = protocol_matches_special_scheme(*pattern.components_[kProtocol]);
      encoder = special ? canonicalize_pathname : canonicalize_opaque_pathname;
      compile_options = special ? &pathname_options : &ignore_case_options;
    }
    auto component = compile_component(*(*processed.*kFields[i]), encoder, *compile_options);
    if (!component) return std::unexpected(component.error());
    pattern.components_[i] = std::move(*component);
  }
  return pattern;
}

const std::string& UrlPattern::protocol() const { return components_[kProtocol]->pattern; }
const std::string& UrlPattern::username() const { return components_[kUsername]->pattern; }
const std::string& UrlPattern::password() const { return components_[kPassword]->pattern; }
const std::string& UrlPattern::hostname() const { return components_[kHostname]->pattern; }
const std::string& UrlPattern::port() const { return components_[kPort]->pattern; }
const std::string& UrlPattern::pathname() const { return components_[kPathname]->pattern; }
const std::string& UrlPattern::search() const { return components_[kSearch]->pattern; }
const std::string& UrlPattern::hash() const { return components_[kHash]->pattern; }

bool UrlPattern::has_regexp_groups() const {
  return std::ranges::any_of(components_, [](const auto& c) { return c->has_regexp_groups; });
}

std::expected<bool, UrlPatternError> UrlPattern::test(const UrlPatternInput& input,
                                                      std::optional<std::string_view> base_url) const {
  auto result = exec(input, base_url);
  if (!result) return std::unexpected(result.error());
  return result->has_value();
}

std::expected<std::optional<UrlPatternResult>, UrlPatternError> UrlPattern::exec(
    const UrlPatternInput& input, std::optional<std::string_view> base_url) const {
  std::vector<UrlPatternInput> inputs{input};
  if (const auto* init = std::get_if<UrlPatternInit>(&input)) {
    if (base_url) return fail("a base URL cannot be given separately from an init record");
    UrlPatternInit empty;
    for (Field field : kFields) empty.*field = "";
    // Values that cannot be canonicalised cannot match anything.
    auto applied = process_init(*init, InitType::Url, std::move(empty));
    if (!applied) return std::nullopt;
    std::array<std::string, 8> values;
    for (size_t i = 0; i < values.size(); ++i) values[i] = std::move(*(*applied.*kFields[i]));
    return match(values, std::move(inputs));
  }
  std::optional<Url> base;
  if (base_url) {
    base = Url::parse(*base_url);
    if (!base) return std::nullopt;
    inputs.emplace_back(std::string(*base_url));
  }
  auto url = Url::parse(std::get<std::string>(input), base ? &*base : nullptr);
  if (!url) return std::nullopt;
  return match(values_of(*url), std::move(inputs));
}

bool UrlPattern::test(const Url& url) const { return exec(url).has_value(); }

std::optional<UrlPatternResult> UrlPattern::exec(const Url& url) const {
  return match(values_of(url), {UrlPatternInput{url.serialize()}});
}

std::optional<UrlPatternResult> UrlPattern::match(const std::array<std::string, 8>& values,
                                                  std::vector<UrlPatternInput> inputs) const {
  UrlPatternResult result;
  result.inputs = std::move(inputs);
  const std::array<UrlPatternComponentResult*, 8> outputs = {
      &result.protocol, &result.username, &result.password, &result.hostname,
      &result.port,     &result.pathname, &result.search,   &result.hash};
  std::vector<re2::StringPiece> captures;
  for (size_t i = 0; i < components_.size(); ++i) {
    const Component& component = *components_[i];
    const RE2& regex = *component.regex;
    captures.assign(1 + regex.NumberOfCapturingGroups(), re2::StringPiece());
    const re2::StringPiece text(values[i]);
    if (!regex.Match(text, 0, text.size(), RE2::UNANCHORED, captures.data(),
                     static_cast<int>(captures.size()))) {
      return std::nullopt;
    }
    outputs[i]->input = values[i];
    for (size_t g = 0; g < component.group_names.size(); ++g) {
      const CaptureSlot& slot = component.captures[g];
      const re2::StringPiece& capture = captures[slot.index];
      const bool rejected_empty =
          std::ranges::any_of(slot.empty_guards, [&](int guard) { return captures[guard].empty(); });
      outputs[i]->groups[component.group_names[g]] =
          capture.data() && !rejected_empty
              ? std::optional<std::string>(std::string(capture.data(), capture.size()))
              : std::nullopt;
    }
  }
  return result;
}

}  // namespace quarnel::support
