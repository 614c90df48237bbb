/*
 * Checks parsing, printing and comparing of semantic versions. Two relations are kept apart: <=>
 * gives precedence and ignores build metadata, while == compares it too. The comparison tests
 * build their operands from text with ver, so they rely on the parser that the earlier tests
 * check.
 */
#include "support/semver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarnel::support {
namespace {

TEST(SemVer, ParsesAllParts) {
  auto v = parse_semver("1.22.333-rc.1.x-y+build.007.sha-5");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 22u);
  EXPECT_EQ(v->patch, 333u);
  // Only the first hyphen starts the pre-release, so "x-y" stays one identifier. All-digit
  // identifiers are held as 64-bit numbers and the others as strings, which is why the expected
  // values spell out their types.
  EXPECT_EQ(v->pre, (std::vector<Identifier>{std::string("rc"), std::uint64_t{1}, std::string("x-y")}));
  // Build identifiers keep leading zeros; they are never compared numerically.
  EXPECT_EQ(v->build, (std::vector<std::string>{"build", "007", "sha-5"}));
}

TEST(SemVer, LargestNumbersFitAndRoundTrip) {
  // The long number is 2^64 - 1, the largest that fits. Leading zeros are barred only in all-digit
  // pre-release identifiers, so "0a" and "00a" pass, as does "-" alone. In "1.0.0+-.0" the plus
  // comes first, so the hyphen belongs to the build.
  for (const char* text : {"18446744073709551615.0.0", "0.0.0-18446744073709551615", "1.0.0-0a.00a.-",
                           "1.0.0+-.0", "1.0.0-alpha+001", "0.0.0"}) {
    auto v = parse_semver(text);
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(to_string(*v), text);
  }
}

TEST(SemVer, RejectsMalformedVersions) {
  struct Case {
    const char* text;
    const char* reason;  // a fragment the error message must contain
  };
  // The reason shows how the text was split. In "-1.2.3" the hyphen starts a pre-release and
  // leaves an empty core, so the shape is reported and not a bad number. In "1.2.3+a+b" only the
  // first plus splits, and the second is an illegal character.
  const Case cases[] = {
      {"", "MAJOR.MINOR.PATCH"},
      {"1.2", "MAJOR.MINOR.PATCH"},
      {"1.2.3.4", "MAJOR.MINOR.PATCH"},
      {"v1.2.3", "not a number"},
      {" 1.2.3", "not a number"},
      {"1.2.3 ", "not a number"},
      {"1..3", "minor version is empty"},
      {"01.2.3", "leading zero"},
      {"1.02.3", "leading zero"},
      {"1.2.03", "leading zero"},
      {"1.2.3-01", "leading zero"},
      {"18446744073709551616.0.0", "too large"},
      {"1.2.3-18446744073709551616", "too large"},
      {"1.2.3-", "empty identifier"},
      {"1.2.3-a..b", "empty identifier"},
      {"1.2.3-+b", "empty identifier"},
      {"1.2.3+", "empty identifier"},
      {"1.2.3+a.", "empty identifier"},
      {"1.2.3-a_b", "[0-9A-Za-z-]"},
      {"1.2.3+é", "[0-9A-Za-z-]"},
      {"1.2.3+a+b", "[0-9A-Za-z-]"},
      {"-1.2.3", "MAJOR.MINOR.PATCH"},
  };
  for (const auto& c : cases) {
    auto v = parse_semver(c.text);
    ASSERT_FALSE(v) << c.text;
    EXPECT_NE(v.error().find(c.reason), std::string::npos) << c.text << ": " << v.error();
    // The message must also quote the complete input.
    EXPECT_NE(v.error().find(std::string("\"") + c.text + "\""), std::string::npos) << v.error();
  }
}

// Uses EXPECT because ASSERT cannot return from a function with a result. Text that fails to parse
// marks the test failed and yields a default SemVer, so the caller can go on.
SemVer ver(const char* text) {
  auto v = parse_semver(text);
  EXPECT_TRUE(v) << text;
  return v.value_or(SemVer{});
}

TEST(SemVer, PrecedenceFollowsTheStandardsChain) {
  // The ordered example chain of SemVer 2.0.0 section 11, extended with the
  // numeric-versus-lexical and core-number cases that a string compare gets wrong.
  const std::vector<const char*> ascending = {
      "1.0.0-2",          "1.0.0-10",   "1.0.0-alpha",  "1.0.0-alpha.1",
      "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
      "1.0.0-rc.1",       "1.0.0",      "1.0.1",        "1.2.0",
      "1.10.0",           "2.0.0-0",    "2.0.0",        "10.0.0"};
  // Compares all 16 × 16 pairs, so both directions and each version against itself are covered.
  // The indexes give the expected result: "1.0.0-2" at 0 is less than "1.0.0-10" at 1, though as
  // strings "10" sorts before "2".
  for (std::size_t i = 0; i < ascending.size(); ++i)
    for (std::size_t j = 0; j < ascending.size(); ++j)
      EXPECT_EQ(ver(ascending[i]) <=> ver(ascending[j]), i <=> j) << ascending[i] << " vs " << ascending[j];
}

TEST(SemVer, PreReleaseComparesAsciiNotAlphabetically) {
  EXPECT_LT(ver("1.0.0-Beta"), ver("1.0.0-alpha"));  // 'B' (0x42) < 'a' (0x61)
  EXPECT_LT(ver("1.0.0-a-b"), ver("1.0.0-a0"));      // '-' < '0'
}

TEST(SemVer, BuildMetadataIsIgnoredForPrecedenceButNotEquality) {
  const SemVer a = ver("1.0.0+a"), b = ver("1.0.0+b"), plain = ver("1.0.0");
  // The ordering is weak because equivalent versions can still be unequal. A container sorted by <
  // would treat a and b as duplicates.
  EXPECT_EQ(a <=> b, std::weak_ordering::equivalent);
  EXPECT_EQ(a <=> plain, std::weak_ordering::equivalent);
  EXPECT_NE(a, b);
  EXPECT_EQ(a, ver("1.0.0+a"));
  // The later build text cannot lift a pre-release above its release.
  EXPECT_LT(ver("1.0.0-rc.1+zzz"), ver("1.0.0+aaa"));
}

}  // namespace
}  // namespace quarnel::support
