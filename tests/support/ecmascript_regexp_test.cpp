#include "support/ecmascript_regexp.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <memory>
#include <string>
#include <string_view>

namespace {

using quarnel::support::CaptureSlot;
using quarnel::support::kMaxRegexpNesting;
using quarnel::support::translate_ecmascript_regexp;

// The translation compiled as the URL patterns compile it.
std::unique_ptr<RE2> compile(const std::string& pattern, bool ignore_case) {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingUTF8);
  options.set_case_sensitive(!ignore_case);
  options.set_log_errors(false);
  options.set_max_mem(64 << 20);
  return std::make_unique<RE2>(pattern, options);
}

// Constructs the RE2 translation cannot express are refused, never approximated;
// malformed ECMAScript is refused as invalid.
TEST(EcmaScriptRegexp, WhatRe2CannotExpressIsRefused) {
  struct Row {
    const char* source;
    const char* message;
  };
  for (const Row& row :
       {Row{"(a(?=b))", "is not supported: lookahead"}, Row{"(a(?<!b))", "is not supported"},
        Row{"(a)(\\1)", "is not supported: backreferences"},
        Row{"((?m:^a))", "is not supported: the 'm' modifier"},
        Row{"([\\q{abc}])", "is not supported: string literals"},
        Row{"(a{2,1})", "invalid regular expression"}, Row{"([a-)", "invalid regular expression"},
        Row{"(\\p{Nonsense})", "invalid regular expression"}}) {
    const auto translation = translate_ecmascript_regexp(row.source, false);
    ASSERT_FALSE(translation) << row.source;
    EXPECT_NE(translation.error().find(row.message), std::string::npos)
        << row.source << ": " << translation.error();
    EXPECT_NE(translation.error().find(std::string("/") + row.source + "/"), std::string::npos)
        << translation.error();
  }
}

// What ECMAScript itself rejects: duplicate group names that can both take part in
// a match, and nesting deep enough to exhaust the stack of a recursive translator.
// Names may repeat across alternatives.
TEST(EcmaScriptRegexp, StructureLimits) {
  // `depth` levels inside one capture group: depth + 1 levels in all.
  const auto nested = [](std::string_view open, std::string_view close, int depth) {
    std::string s = "(";
    for (int i = 0; i < depth; ++i) s += open;
    s += "a";
    for (int i = 0; i < depth; ++i) s += close;
    return s + ")";
  };
  struct Row {
    std::string source;
    bool valid;
  };
  const Row rows[] = {
      {nested("(?:", ")", 20000), false},
      {nested("[", "]", 20000), false},
      {nested("(?:", ")", kMaxRegexpNesting), false},
      {nested("(?:", ")", kMaxRegexpNesting - 1), true},
      {nested("[", "]", kMaxRegexpNesting - 1), true},
      {"((?<x>a))((?<x>b))", false},
      {"((?<x>a)(?:(?<x>b)))", false},
      {"((?<x>a)|(?<x>b))", true},
      {"((?:(?<x>a)|b)|(?<x>c))", true},
  };
  for (const Row& row : rows) {
    const auto translation = translate_ecmascript_regexp(row.source, false);
    EXPECT_EQ(translation.has_value(), row.valid)
        << row.source.substr(0, 40) << " (" << row.source.size() << " bytes)";
  }
}

// ECMAScript semantics that RE2 spells differently: class complements under
// ignoreCase (RE2 negates a whole class itself; a nested one is complemented in the
// translation), v-flag set operations, \p classes, \u escapes and modifier groups.
TEST(EcmaScriptRegexp, TranslationKeepsEcmaScriptMeaning) {
  struct Row {
    const char* source;
    bool ignore_case;
    const char* input;
    bool matches;
  };
  for (const Row& row :
       {Row{"([^a])", true, "A", false}, Row{"([^a])", true, "b", true}, Row{"([[^a]])", true, "A", false},
        Row{"([[^a]])", true, "b", true}, Row{"([\\w--[a-y]])", false, "z", true},
        Row{"([\\w--[a-y]])", false, "b", false}, Row{"(\\p{Lu}+)", false, "ABC", true},
        Row{"(\\p{Lu}+)", false, "AbC", false}, Row{"(\\u0041\\x42)", false, "AB", true},
        Row{"((?i:ab)c)", false, "ABc", true}, Row{"((?i:ab)c)", false, "ABC", false},
        Row{"((?-i:a)b)", true, "aB", true}, Row{"((?-i:a)b)", true, "AB", false}}) {
    const auto translation = translate_ecmascript_regexp(row.source, row.ignore_case);
    ASSERT_TRUE(translation) << row.source << ": " << translation.error();
    const auto regex = compile(translation->pattern, row.ignore_case);
    ASSERT_TRUE(regex->ok()) << row.source << " as " << translation->pattern << ": " << regex->error();
    EXPECT_EQ(RE2::FullMatch(row.input, *regex), row.matches) << row.source << " on " << row.input;
  }
}

// A quantified atom that may repeat zero times and holds capture groups is wrapped
// in a probe group of its own, which moves the numbers of the groups inside and
// after it; the captures inside carry the probe as their empty guard.
TEST(EcmaScriptRegexp, CaptureSlotsFollowTheProbeGroups) {
  const auto translation = translate_ecmascript_regexp("(?:(a))*(b)(c)?", false);
  ASSERT_TRUE(translation) << translation.error();
  EXPECT_EQ(translation->captures, (std::vector<CaptureSlot>{{2, {1}}, {3, {}}, {5, {4}}}));
  const auto regex = compile(translation->pattern, false);
  ASSERT_TRUE(regex->ok()) << translation->pattern << ": " << regex->error();
  EXPECT_EQ(regex->NumberOfCapturingGroups(), 5);
}

}  // namespace
