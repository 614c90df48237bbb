#include "support/wildcard.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quarnel::support {
namespace {

struct WildcardCase {
  std::string pattern;
  std::string text;
  bool matches;
};

void expect_matches(std::initializer_list<WildcardCase> cases) {
  for (const auto& c : cases)
    EXPECT_EQ(wildcard_match(c.pattern, c.text), c.matches)
        << "pattern \"" << c.pattern << "\" text \"" << c.text << '"';
}

TEST(Wildcard, LiteralPatternsMatchOnlyTheEqualTextCaseSensitively) {
  expect_matches({
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main", "mai", false},
      {"", "", true},
      {"", "a", false},
      {"a\\b", "a\\b", true},  // no escape character
  });
}

TEST(Wildcard, StarAndQuestionMark) {
  expect_matches({
      {"*", "", true},
      {"*", "any/thing at all", true},
      {"win-*", "win-", true},
      {"win-*", "win-settings/2", true},
      {"win-*", "win", false},
      {"*-main", "a-b-main", true},
      {"*-main", "a-b-main-x", false},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "abcbc", true},
      {"a*b*c", "acb", false},
      {"**", "x", true},
      {"?", "", false},
      {"?", "a", true},
      {"?", "ab", false},
      {"?-?*", "a-bcd", true},
      {"*?", "", false},
      {"*?", "x", true},
  });
}

TEST(Wildcard, BracketSets) {
  expect_matches({
      {"[abc]", "b", true},  {"[abc]", "d", false},   {"[abc]", "", false},  {"[a-z]x", "qx", true},
      {"[a-z]", "Q", false}, {"[0-9a-f]", "e", true}, {"[!a-z]", "Q", true}, {"[!a-z]", "q", false},
      {"[!a-z]", "", false}, {"[]a]", "]", true},                           // ']' first is a member
      {"[!]a]", "]", false}, {"[!]a]", "b", true},    {"[a-]", "-", true},  // '-' last is literal
      {"[-a]", "-", true},                                                  // '-' first is literal
      {"[-a]", "b", false},  {"[z-a]", "m", false},                         // an inverted range is empty
      {"[^a]", "^", true},                         // '^' is an ordinary member, not a complement
      {"[^a]", "b", false},  {"[*?]", "?", true},  // wildcards are literal inside a set
      {"[*?]", "x", false},
  });
}

TEST(Wildcard, UnterminatedBracketIsLiteral) {
  expect_matches({
      {"[", "[", true},
      {"[ab", "[ab", true},
      {"[ab", "a", false},
      {"[]", "[]", true},
      {"[!]", "[!]", true},
      {"a[*", "a[xyz", true},
      {"[?", "[z", true},
  });
}

TEST(Wildcard, CharactersAreCodePoints) {
  expect_matches({
      {"?", "é", true},  // two bytes, one code point
      {"??", "é", false},
      {"caf?", "café", true},
      {"?", "😀", true},  // four bytes
      {"[à-ÿ]", "é", true},
      {"[à-ÿ]", "e", false},
      {"[!é]", "e", true},
      {"[!é]", "é", false},
      {"*é", "ée", false},
      {"日本*", "日本語", true},
      {"?", "\xC3", true},           // a stray lead byte is one character
      {"\xC3", "é", false},          // and never a prefix of a real one
      {"?", "\xED\xA0\x80", false},  // an encoded surrogate is three stray bytes
      {"???", "\xED\xA0\x80", true},
      {"??", "\xE2\x82", true},         // a truncated sequence is stray bytes too
      {"\xC3", "\xC4", false},          // stray bytes stay distinct: never one shared U+FFFD
      {"\xEF\xBF\xBD", "\xFF", false},  // nor the real U+FFFD
      {"[\xC3]", "\xC4", false},
  });
}

TEST(Wildcard, PathologicalStarsStayCorrect) {
  const std::string many_a(5000, 'a');
  expect_matches({
      {"a*a*a*a*a*b", many_a, false},
      {"a*a*a*a*a*b", many_a + "b", true},
      {"*a*a*a*a*a*a*a*a*c", many_a, false},
      {"*?*?*?*?*x", many_a, false},
      {"[a]*[a]*[!a]", many_a, false},
  });
}

}  // namespace
}  // namespace quarnel::support
