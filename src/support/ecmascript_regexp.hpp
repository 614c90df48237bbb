// ECMAScript regular expressions (the syntax of the "v" flag) translated into RE2's
// syntax with the same meaning, for the URL Pattern Standard, whose patterns become
// ECMAScript regular expressions.
//
// RE2 differs from ECMAScript in details that change what matches (what "." and "\s"
// mean, class set operations, escapes), so the expression is parsed with ECMAScript's
// grammar and written out again in RE2 syntax. Character classes are computed as sets
// and written out as explicit ranges. What RE2 cannot express (backreferences,
// lookaround, the "m" modifier, strings inside classes, properties of strings) is
// refused with an error saying so, rather than approximated.
//
// Strings are UTF-8; the translation is to be compiled for UTF-8 input. Nothing here
// throws.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::support {

// The deepest nesting of groups "(...)" and character classes "[...]" an expression
// may have, counted together. Deeper ones are refused with an error, so that
// translating them cannot exhaust the stack. (RE2 itself refuses expressions nested
// beyond 1000 levels.)
inline constexpr int kMaxRegexpNesting = 256;

// Where an ECMAScript capture group's text is found in the RE2 match.
struct CaptureSlot {
  int index = 0;  // RE2 submatch number
  // RE2 submatches of enclosing quantified atoms with a minimum of zero. ECMAScript
  // rejects a quantifier iteration that matches the empty string beyond the minimum,
  // which leaves the captures inside undefined; RE2 accepts the empty iteration and
  // reports "". When one of these spans is empty the capture is reported undefined.
  std::vector<int> empty_guards;

  friend bool operator==(const CaptureSlot&, const CaptureSlot&) = default;
};

struct Re2Translation {
  std::string pattern;  // RE2 syntax
  // One slot per ECMAScript capture group (named or not), in the order of their
  // opening parentheses.
  std::vector<CaptureSlot> captures;
};

// Translates an ECMAScript regular expression (the text between the slashes) into
// RE2 syntax. `ignore_case` says the result will be compiled case-insensitively
// (ECMAScript's "i" flag; RE2's case_sensitive option off), which changes what a
// negated class excludes. On failure the message starts "invalid regular expression
// /SOURCE/: " for what ECMAScript rejects, or "regular expression /SOURCE/ is not
// supported: " for what RE2 cannot express.
std::expected<Re2Translation, std::string> translate_ecmascript_regexp(std::string_view source,
                                                                       bool ignore_case);

// ECMAScript's IdentifierStart (`first`) or IdentifierPart, without the \u escapes:
// the code points a group name "(?<name>...)" may have.
bool is_ecmascript_identifier_code_point(char32_t c, bool first);

}  // namespace quarnel::support
