#pragma once

// Shell-style wildcard matching of whole labels.
//
//   *        any run of characters, including none and including '/'
//   ?        exactly one character
//   [abc]    one character from the set; [a-z] a range of code points
//   [!abc]   one character not in the set
//
// Further rules: a ']' right after "[" or "[!" is a member of the set, a '-'
// first or last in a set is literal, and a '[' without a closing ']' is a
// literal '['. '^' does not complement a set (it is an ordinary member), so a
// pattern written for another dialect fails closed, matching less rather than
// more. There is no escape character: '\' is literal.
//
// Matching is case-sensitive and works on Unicode code points of UTF-8 text,
// so '?' consumes one code point, not one byte. A byte that is not part of
// valid UTF-8 counts as one character of its own and only matches itself.

#include <string_view>

namespace quarnel::support {

// True when `pattern` matches all of `text`.
bool wildcard_match(std::string_view pattern, std::string_view text);

}  // namespace quarnel::support
