// The URL Pattern Standard's tokenizer, pattern parser, part list generators and
// constructor string parser, written from its algorithms in the standard's order.
#include "support/urlpattern_parser.hpp"

#include <algorithm>
#include <initializer_list>

#include "support/ascii.hpp"
#include "support/ecmascript_regexp.hpp"
#include "support/utf8.hpp"

namespace quarnel::support::urlpattern_detail {
namespace {

// ---------------------------------------------------------------------------------
// The standard indexes pattern strings by code point, so the tokenizer and the
// constructor string parser work on decoded text (support/utf8.hpp); everything else
// stays UTF-8. Ill-formed bytes decode to U+FFFD, which is what a USVString would hold,
// one per maximal subpart as the URL parser reads them.

char32_t first_code_point(std::string_view s) { return s.empty() ? 0 : next_utf8(s, 0).code_point; }

// ECMAScript's IdentifierStart / IdentifierPart, without the \u escapes.
bool is_valid_name_code_point(char32_t c, bool first) {
  return is_ecmascript_identifier_code_point(c, first);
}

// ---------------------------------------------------------------------------------
// Tokenizer.

enum class TokenType {
  Open,
  Close,
  // The value is the text between the parentheses, without the parentheses themselves.
  Regexp,
  // The value leaves out the ':', while the token's index still points at it.
  Name,
  Char,
  // The value is the character after the backslash. The index points at the backslash, so slicing
  // the input up to this token leaves the backslash out.
  EscapedChar,
  OtherModifier,
  Asterisk,
  // Appended last by a successful run, with an empty value and the input's length as its index.
  // Both parsers rely on it to stop, and on the token list never being empty.
  End,
  // Produced only under the Lenient policy. Its value is the single character that could not start
  // a valid token.
  InvalidChar
};

// The value owns its text, so tokens outlive the decoded input. The index refers to the decoded
// code points, not to bytes of the UTF-8 string.
struct Token {
  TokenType type;
  size_t index;       // code point index of the token's first code point
  std::string value;  // UTF-8
};

enum class TokenizePolicy { Strict, Lenient };

// Turns decoded pattern text into tokens in one left-to-right pass. index_ is where the current
// token starts, and next_index_ is the reading position, which may run ahead of it. The input is
// only viewed, so the caller must keep the decoded string alive until run() returns.
class Tokenizer {
 public:
  Tokenizer(std::u32string_view input, TokenizePolicy policy) : input_(input), policy_(policy) {}

  // Call once per object, since the token list is moved out at the end. Each branch either fails
  // or adds a token that puts index_ past the character just read, so the loop ends.
  Result<std::vector<Token>> run() {
    const size_t length = input_.size();
    while (index_ < length) {
      seek_and_get_next(index_);
      if (code_point_ == '*') {
        add_token(TokenType::Asterisk);
      } else if (code_point_ == '+' || code_point_ == '?') {
        add_token(TokenType::OtherModifier);
      } else if (code_point_ == '\\') {
        // get_next() does no bounds check, so a backslash in last position has to be caught before
        // the escaped character is read.
        if (index_ == length - 1) {
          if (!tokenizing_error(next_index_, index_)) return fail(error_message("a trailing backslash"));
          continue;
        }
        // The value starts after the backslash, but add_token still records index_, which is the
        // backslash's position.
        const size_t escaped_index = next_index_;
        get_next();
        add_token(TokenType::EscapedChar, next_index_, escaped_index);
      } else if (code_point_ == '{') {
        add_token(TokenType::Open);
      } else if (code_point_ == '}') {
        add_token(TokenType::Close);
      } else if (code_point_ == ':') {
        // The name is scanned ahead with its own position. The character that ends it has been
        // read but is not part of it, so the token ends at name_position rather than next_index_
        // and that character is tokenized again. For ":id/x" the name is "id" and scanning resumes
        // at '/'.
        size_t name_position = next_index_;
        const size_t name_start = name_position;
        while (name_position < length) {
          seek_and_get_next(name_position);
          if (!is_valid_name_code_point(code_point_, name_position == name_start)) break;
          name_position = next_index_;
        }
        // No character was accepted, as in "://" or a ':' at the end. Under Lenient the ':' alone
        // becomes an invalid-char token and scanning resumes right after it.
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
    // Counts the open parentheses, with the outer one already included. Square brackets are not
    // tracked, so a ')' inside a character class closes a group unless it is escaped with a
    // backslash.
    int depth = 1;
    size_t regexp_position = next_index_;
    const size_t regexp_start = regexp_position;
    // Set to the first problem found. Errors are reported in one place after the loop, where the
    // policy decides whether they are fatal.
    const char* problem = nullptr;
    while (regexp_position < length) {
      seek_and_get_next(regexp_position);
      if (code_point_ >= 0x80) {
        problem = "a non-ASCII character in a regular expression group";
        break;
      }
      // A '?' is refused only as the first character. Later on, it is an ordinary quantifier or
      // part of an inner "(?".
      if (regexp_position == regexp_start && code_point_ == '?') {
        problem = "a regular expression group starting with '?'";
        break;
      }
      if (code_point_ == '\\') {
        if (regexp_position == length - 1) {
          problem = "a trailing backslash in a regular expression group";
          break;
        }
        // The escaped character is consumed together with its backslash, so "\(" and "\)" do not
        // change the depth. It must still be ASCII.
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
        // The check below needs one more character, and there is none to read.
        if (regexp_position == length - 1) {
          problem = "an unclosed regular expression group";
          break;
        }
        // Peeks at the character after '(' and then puts the reading position back, so that the
        // '?' is scanned as ordinary content in the next round.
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
    // regexp_position is just past the closing ')' here, so one is subtracted to leave that out.
    // For "()" at the start of the input that is 2 - 1 - 1 = 0.
    if (!problem && regexp_position - regexp_start - 1 == 0) problem = "an empty regular expression group";
    if (problem) {
      // Under Lenient only the '(' becomes an invalid-char token. The text after it is tokenized
      // afresh from regexp_start, so what was scanned as group content can still yield other
      // tokens.
      if (!tokenizing_error(regexp_start, index_)) return fail(error_message(problem));
      return {};
    }
    // For "(a(?:b)c)" the content starts at 1 and the scan ends at 9, giving a length of 7 and the
    // value "a(?:b)c".
    add_token(TokenType::Regexp, regexp_position, regexp_start, regexp_position - regexp_start - 1);
    return {};
  }

  // Callers must make sure that next_index_ is inside the input, as nothing is checked here.
  void get_next() { code_point_ = input_[next_index_++]; }
  void seek_and_get_next(size_t index) {
    next_index_ = index;
    get_next();
  }
  // Records index_ as the token's start and only then moves it to next_position, which is where
  // the next token begins. The value may cover less than the token does, as with names, escapes
  // and regexps.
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
    // Nothing is added and index_ does not move, so error_message can still report where the
    // offending token began.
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
// The pattern parser.

constexpr std::string_view kFullWildcardRegexp = ".*";

// Works byte by byte on UTF-8. That is sound because the special characters passed in are ASCII,
// and the bytes of a multi-byte character are all 0x80 or above.
std::string escape_with(std::string_view input, std::string_view specials) {
  std::string result;
  for (char c : input) {
    if (specials.find(c) != std::string_view::npos) result += '\\';
    result += c;
  }
  return result;
}
// The backslash is in the list, so one in the text comes out doubled. The '/' is included as well,
// which is why a "/" prefix appears as "\/" in generated expressions.
std::string escape_regexp_string(std::string_view input) { return escape_with(input, ".+*?^${}()[]|/\\"); }

}  // namespace

std::string escape_pattern_string(std::string_view input) { return escape_with(input, "+*?:{}()\\"); }

namespace {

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
  // Modifier::None gives an empty string, so callers can append the result without testing for a
  // modifier.
  return "";
}

// For the delimiter "/" this is "[^\/]+?", one or more characters other than the delimiter, as few
// as possible. An empty delimiter gives "[^]+?", which in ECMAScript accepts any character. The
// parser compares user-written regexps with this exact text, so changing its form changes which
// groups count as segment wildcards.
std::string segment_wildcard_regexp(const Options& options) {
  return "[^" + escape_regexp_string(options.delimiter) + "]+?";
}

// Reads strict tokens with one cursor and builds the part list in pattern order. Plain text
// collects in pending_fixed_value_ and becomes a part only when something that cannot join it
// follows, so it has to be flushed before another part is added.
class PatternParser {
 public:
  static Result<std::vector<Part>> parse(std::string_view input, const Options& options, Encoder encoder) {
    // Kept in a named variable because the tokenizer holds only a view of it.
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

  // The attempts in each round run from the unbraced group to plain text, then the braced group,
  // then the end, and each try_consume that succeeds moves the cursor for good. A Char taken first
  // as a possible prefix is therefore reused as plain text when no group follows it.
  Result<void> run() {
    while (index_ < tokens_.size()) {
      // A group without braces: <prefix char><name><regexp><modifier>.
      const Token* char_token = try_consume(TokenType::Char);
      const Token* name_token = try_consume(TokenType::Name);
      const Token* regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
      if (name_token || regexp_or_wildcard) {
        std::string prefix = char_token ? char_token->value : std::string{};
        // Only the component's own prefix character attaches to a group. With prefix "/",
        // "/foo/:bar" becomes the text "/foo" and a group "bar" with prefix "/". In "a-:bar" the
        // '-' is returned to the buffered text, giving the text "a-" and a group without a prefix.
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
      // An escaped character reaches only this branch and is never tried as a prefix. With prefix
      // "/", "\/:bar" is therefore the text "/" followed by a group that has no prefix.
      if (fixed_token) {
        pending_fixed_value_ += fixed_token->value;
        continue;
      }
      // A braced group: {<prefix><name><regexp><suffix>}<modifier>.
      if (try_consume(TokenType::Open)) {
        // Takes all the leading text, so when no name, regexp or wildcard follows, the suffix is
        // bound to be empty. add_part relies on this and uses only the prefix for groups that are
        // pure text.
        const std::string prefix = consume_text();
        name_token = try_consume(TokenType::Name);
        regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
        const std::string suffix = consume_text();
        // Nested braces and modifiers inside the braces end up here too, because nothing above
        // consumes them. Both "{a{b}}" and "{:a+}" are errors.
        if (!try_consume(TokenType::Close))
          return fail(error("a '{' group that is not closed where expected"));
        const Token* modifier_token = try_consume_modifier();
        if (auto r = add_part(prefix, name_token, regexp_or_wildcard, suffix, modifier_token); !r) return r;
        continue;
      }
      // Only the end token, a stray '}' or a stray '+' or '?' gets this far. The remaining text is
      // flushed first, so that a pattern ending in plain text keeps its last part.
      if (auto r = maybe_add_part_from_pending(); !r) return r;
      if (!try_consume(TokenType::End)) return fail(error("unexpected '" + tokens_[index_].value + "'"));
    }
    return {};
  }

  // Needs no bounds check, as the End token is consumed only as the last act of run(). The
  // returned pointers stay valid because tokens_ does not change after construction.
  const Token* try_consume(TokenType type) {
    if (tokens_[index_].type != type) return nullptr;
    return &tokens_[index_++];
  }
  // A '*' has its own token type because it can also be a wildcard. As a modifier it is accepted
  // next to '+' and '?'.
  const Token* try_consume_modifier() {
    const Token* token = try_consume(TokenType::OtherModifier);
    return token ? token : try_consume(TokenType::Asterisk);
  }
  const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
    const Token* token = try_consume(TokenType::Regexp);
    // After a name, '*' is left for try_consume_modifier, so ":a*" is a repeated group. Without a
    // name the first '*' is a wildcard and a second one its modifier, as in "**".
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
    // An empty buffer adds no part, so callers can flush freely.
    if (pending_fixed_value_.empty()) return {};
    // The whole run is encoded in one call, so the encoder sees neighbouring characters together
    // rather than one at a time.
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
      // "a{b}c" thus gives the single text part "abc". The text is left unencoded here, because
      // the flush encodes the buffer.
      pending_fixed_value_ += prefix;
      return {};
    }
    if (auto r = maybe_add_part_from_pending(); !r) return r;
    // "{foo}?" is optional text: it cannot merge with anything, so it is its own part.
    if (!name_token && !regexp_or_wildcard) {
      // "{}?" and the like contribute nothing to the list.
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
    // The value is cleared for both wildcard types, since the type alone describes them and the
    // generators rebuild the expression from the options.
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
      // Only unnamed groups advance the counter: "(x)/:a/(y)" gets the names "0", "a" and "1".
      // Written names cannot begin with a digit, so the generators can tell the two kinds apart by
      // the first character.
      name = std::to_string(next_numeric_name_++);
    }
    // Fixed-text parts have an empty name and cannot collide, because the new name is never empty.
    if (std::ranges::any_of(parts_, [&](const Part& part) { return part.name == name; })) {
      return fail(error("duplicate group name '" + name + "'"));
    }
    // Prefix and suffix are literal text and go through the encoder, while a custom regexp is
    // stored exactly as written.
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
  // Declared ahead of options_ and so initialised before it, which is why the constructor builds
  // it from its parameter and not from the member.
  std::string segment_wildcard_;
  // A reference, valid because the parser object lives only inside parse(), during which the
  // caller's options exist.
  const Options& options_;
  std::string input_;
  std::vector<Part> parts_;
  // Literal text seen since the last flush, not yet encoded.
  std::string pending_fixed_value_;
  size_t index_ = 0;
  size_t next_numeric_name_ = 0;
};

}  // namespace

Result<std::vector<Part>> parse_pattern_string(std::string_view input, const Options& options,
                                               Encoder encoder) {
  return PatternParser::parse(input, options, encoder);
}

// ---------------------------------------------------------------------------------
// Part list -> ECMAScript regular expression and group name list.

GeneratedRegexp generate_regexp(const std::vector<Part>& parts, const Options& options) {
  // Anchored at both ends, so the expression has to match the entire component.
  std::string result = "^";
  std::vector<std::string> names;
  for (const Part& part : parts) {
    if (part.type == PartType::FixedText) {
      if (part.modifier == Modifier::None) {
        result += escape_regexp_string(part.value);
      } else {
        // Non-capturing, because fixed text has no entry in the name list: "{foo}?" becomes
        // "(?:foo)?".
        result += "(?:" + escape_regexp_string(part.value) + ")";
        result += modifier_string(part.modifier);
      }
      continue;
    }
    // Each branch below writes exactly one capturing group of its own for this name, which keeps
    // names and groups in step. Any other group added here has to be non-capturing.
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
        // The repetition sits inside the capture, so the group returns the whole repeated text and
        // not just its last round.
        result += "((?:" + regexp_value + ")";
        result += modifier_string(part.modifier);
        result += ")";
      }
      continue;
    }
    const std::string prefix = escape_regexp_string(part.prefix);
    const std::string suffix = escape_regexp_string(part.suffix);
    // Appended piece by piece: no temporary string per "+".
    const auto append = [&result](const auto&... pieces) { (result += ... += pieces); };
    if (!repeating) {
      // The prefix and suffix stay outside the capture but under the modifier. With prefix "/",
      // "/:bar?" becomes "(?:\/([^\/]+?))?", where the slash and the segment are present or absent
      // together.
      append("(?:", prefix, "(", regexp_value, ")", suffix, ")");
      result += modifier_string(part.modifier);
      continue;
    }
    // The prefix and suffix separate repetitions but do not lead or trail them.
    append("(?:", prefix, "((?:", regexp_value, ")(?:", suffix, prefix, "(?:", regexp_value, "))*)", suffix,
           ")");
    // The expression so far needs at least one repetition, which is already right for '+'. With
    // prefix "/", "/:path*" becomes "(?:\/((?:[^\/]+?)(?:\/(?:[^\/]+?))*))?", which captures "a/b"
    // from "/a/b" and also accepts an empty string.
    if (part.modifier == Modifier::ZeroOrMore) result += "?";
  }
  result += "$";
  return {std::move(result), std::move(names)};
}

// ---------------------------------------------------------------------------------
// Part list -> normalized pattern string.

std::string generate_pattern_string(const std::vector<Part>& parts, const Options& options) {
  std::string result;
  // The same part may need different spelling depending on its neighbours, so both are looked up
  // for each part. The aim is text that parses back into the same parts.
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
    // A suffix can be written only inside braces, and so can a prefix other than the component's
    // own, as in "{-:a}".
    bool needs_grouping = !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
    // A bare ":name" followed directly by text that could continue the name, or by
    // a numbered group, needs braces to keep its extent when parsed again.
    if (!needs_grouping && custom_name && part.type == PartType::SegmentWildcard &&
        part.modifier == Modifier::None && next && next->prefix.empty() && next->suffix.empty()) {
      if (next->type == PartType::FixedText) {
        // Followed by the text "b", a group "a" is written "{:a}b", since ":ab" would read as one
        // longer name.
        needs_grouping = is_valid_name_code_point(first_code_point(next->value), false);
      } else {
        // A numbered group is written as "(...)" or "*". Directly after ":a" these would be read
        // as that group's regexp or modifier.
        needs_grouping = is_ascii_digit(static_cast<unsigned char>(next->name[0]));
      }
    }
    // Text ending in the prefix character would otherwise be taken as this group's
    // prefix on reparsing.
    if (!needs_grouping && part.prefix.empty() && previous && previous->type == PartType::FixedText &&
        !previous->value.empty() && !options.prefix.empty() && previous->value.back() == options.prefix[0]) {
      // With prefix "/", the text "/" followed by a group without a prefix is written "/{:a}".
      needs_grouping = true;
    }
    if (needs_grouping) result += "{";
    result += escape_pattern_string(part.prefix);
    if (custom_name) result += ":" + part.name;
    if (part.type == PartType::Regexp) {
      result += "(" + part.value + ")";
    } else if (part.type == PartType::SegmentWildcard && !custom_name) {
      // An unnamed segment wildcard can only have come from its regexp being written out, and
      // there is no ":name" to stand for it, so the expression is spelled out again.
      result += "(" + segment_wildcard_regexp(options) + ")";
    } else if (part.type == PartType::FullWildcard) {
      // A '*' right after a group without a modifier would be read as that group's modifier, so
      // "(x)(.*)" must keep its long form. It can be short at the start, after text, after a part
      // that already has its modifier, or where a brace or prefix separates it.
      if (!custom_name && (!previous || previous->type == PartType::FixedText ||
                           previous->modifier != Modifier::None || needs_grouping || !part.prefix.empty())) {
        result += "*";
      } else {
        result += "(" + std::string(kFullWildcardRegexp) + ")";
      }
    }
    if (part.type == PartType::SegmentWildcard && custom_name && !part.suffix.empty() &&
        is_valid_name_code_point(first_code_point(part.suffix), false)) {
      // Keeps the suffix out of the name: the name "a" with the suffix "b" is written "{:a\b}".
      // Characters that can continue a name are not ones escape_pattern_string escapes, so the
      // backslash is not doubled.
      result += "\\";
    }
    result += escape_pattern_string(part.suffix);
    if (needs_grouping) result += "}";
    result += modifier_string(part.modifier);
  }
  return result;
}

// ---------------------------------------------------------------------------------
// Constructor string parser.

namespace {

// Splits a whole pattern into components with a state machine over lenient tokens. The tokens
// serve only to find the boundaries, and each component's text is cut from the input, so groups,
// braces and escapes reach the pattern parser unchanged. Some states only look ahead: they scan
// until they know what the text is, then rewind to component_start_ and read it again in the right
// state.
class ConstructorStringParser {
 public:
  static Result<UrlPatternInit> parse(std::string_view input, SpecialSchemeCheck special_scheme_check) {
    ConstructorStringParser parser(input, special_scheme_check);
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

  ConstructorStringParser(std::string_view input, SpecialSchemeCheck special_scheme_check)
      : input_(decode_utf8(input)), special_scheme_check_(special_scheme_check) {}

  Result<void> run() {
    while (token_index_ < tokens_.size()) {
      // Reset in each round. change_state and rewind set it to 0 because they have already placed
      // token_index_ on the next token to examine.
      token_increment_ = 1;
      if (tokens_[token_index_].type == TokenType::End) {
        // Init scans the entire input for a ':' that could end a protocol. Components before the
        // one chosen here stay unset, because change_state fills in nothing when it leaves Init:
        // "?q" sets only the search, to "q".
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
        // Stores the text of the last component, which runs up to the End token's index.
        change_state(State::Done, 0);
        break;
      }
      // Component boundaries never fall inside "{...}".
      if (tokens_[token_index_].type == TokenType::Open) {
        // Delimiters inside braces are skipped without reaching step(), so the '/' in "{a/b}" does
        // not start a pathname.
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
        // Only establishes that there is a protocol. The same tokens are then read again in the
        // Protocol state, which stops at this same ':' and stores the text.
        if (is_protocol_suffix()) rewind_and_set_state(State::Protocol);
        break;
      case State::Protocol:
        if (is_protocol_suffix()) {
          // Must come before change_state, because it reads the component between component_start_
          // and the current token and change_state moves both.
          if (auto r = compute_protocol_matches_special_scheme(); !r) return r;
          State next_state = State::Pathname;
          size_t skip = 1;
          // The skip of 3 covers ':' and both slashes. Without slashes only the ':' is skipped,
          // and a scheme that is not special goes straight to the pathname: "data\:foo" gives the
          // protocol "data" and the pathname "foo".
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
        // An '@' ahead of any path, search or hash means that credentials come first. Either way
        // the text after the scheme is read again from its start.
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
        // A ':' inside brackets belongs to an IPv6 address. In "[::1]:8080" the depth is 1 at the
        // first two colons and 0 at the third, which starts the port.
        if (is_char(token_index_, U'[')) {
          ++ipv6_bracket_depth_;
        } else if (is_char(token_index_, U']')) {
          --ipv6_bracket_depth_;
        } else if (is_char(token_index_, U':') && ipv6_bracket_depth_ == 0) {
          change_state(State::Port, 1);
        } else if (is_pathname_start()) {
          // A skip of 0 keeps the '/' as part of the pathname, whereas '?' and '#' are skipped and
          // do not appear in the search or hash.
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

  // Init, Authority and Done have no component of their own. The null result tells change_state to
  // store nothing.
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
    // Has to run first, while state_, component_start_ and token_index_ still describe the
    // component being left.
    if (Field field = field_of(state_)) result_.*field = make_component_string();
    // Leaving the authority for a later component fills the skipped components
    // with empty patterns (the pathname with "/" for special schemes), so that a
    // pattern such as "https://example.com?q" does not leave them as wildcards.
    if (state_ != State::Init && new_state != State::Done) {
      const auto in = [](State s, std::initializer_list<State> set) {
        return std::ranges::find(set, s) != set.end();
      };
      using enum State;
      // These tests ask whether a component was set at all, so one that was read as empty is kept
      // as it is.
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

  // component_start_ is left alone, so the component's tokens can be scanned again under another
  // state.
  void rewind() {
    token_index_ = component_start_;
    token_increment_ = 0;
  }
  void rewind_and_set_state(State state) {
    rewind();
    state_ = state;
  }

  // Lookahead past the end yields the End token, whose empty value matches no character.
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
    // Covers an escaped '?', which is how a search can follow a group: "/:id\?q".
    if (is_char(token_index_, U'?')) return true;
    if (tokens_[token_index_].value != "?") return false;
    if (token_index_ == 0) return true;
    const TokenType previous = safe_token(token_index_ - 1).type;
    // In "/foo?q" the '?' follows a plain character and starts the search, while in "/:id?" it
    // makes the group optional.
    return previous != TokenType::Name && previous != TokenType::Regexp && previous != TokenType::Close &&
           previous != TokenType::Asterisk;
  }

  std::string make_component_string() const {
    // component_start_ and token_index_ count tokens, so both are turned into code point positions
    // before cutting. The current token is the delimiter and is not included.
    const size_t start = safe_token(component_start_).index;
    const size_t end = tokens_[token_index_].index;
    return encode_utf8(std::u32string_view(input_).substr(start, end - start));
  }

  // The protocol is compiled early because a special scheme changes how the rest
  // parses: it implies an authority and a "/" pathname.
  Result<void> compute_protocol_matches_special_scheme() {
    auto special = special_scheme_check_(make_component_string());
    if (!special) return std::unexpected(special.error());
    if (*special) protocol_matches_special_scheme_ = true;
    return {};
  }

  // Owned by the parser, because component texts are cut from it after the tokenizer has finished.
  std::u32string input_;
  SpecialSchemeCheck special_scheme_check_;
  std::vector<Token> tokens_;
  UrlPatternInit result_;
  // The token at which the current component begins, and where rewind() returns to.
  size_t component_start_ = 0;
  size_t token_index_ = 0;
  size_t token_increment_ = 1;
  int group_depth_ = 0;
  int ipv6_bracket_depth_ = 0;
  bool protocol_matches_special_scheme_ = false;
  State state_ = State::Init;
};

}  // namespace

Result<UrlPatternInit> parse_constructor_string(std::string_view input,
                                                SpecialSchemeCheck protocol_matches_special_scheme) {
  return ConstructorStringParser::parse(input, protocol_matches_special_scheme);
}

}  // namespace quarnel::support::urlpattern_detail
