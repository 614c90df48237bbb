#include "support/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace quarnel::support {
namespace {

constexpr char32_t R = kReplacementCharacter;

// The bytes as \xHH escapes, to name a failing case.
std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : bytes) out += {'\\', 'x', kDigits[c >> 4], kDigits[c & 15]};
  return out;
}

// Each input with the code points it decodes to. Ill-formed input loses one U+FFFD
// per maximal subpart: a lead byte with the continuation bytes that could still have
// completed it, or a single byte that can start nothing.
TEST(Utf8, DecodesWithOneReplacementPerMaximalSubpart) {
  const struct {
    std::string_view input;
    std::u32string code_points;
    bool valid;
  } cases[] = {
      {"", U"", true},
      {std::string_view("a\0\x7F", 3), std::u32string{U'a', 0, 0x7F}, true},
      // The first and last code point of each length.
      {"\xC2\x80\xDF\xBF", U"\u0080\u07FF", true},
      {"\xE0\xA0\x80\xEF\xBF\xBF", U"\u0800\uFFFF", true},
      {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", U"\U00010000\U0010FFFF", true},
      // Either side of the surrogates, and a real U+FFFD, which is valid text.
      {"\xED\x9F\xBF\xEE\x80\x80", U"\uD7FF\uE000", true},
      {"\xEF\xBF\xBD", U"\uFFFD", true},
      // Overlong forms: the lead byte cannot start them, so every byte is its own subpart.
      {"\xC0\x80", {R, R}, false},
      {"\xC1\xBF", {R, R}, false},
      {"\xE0\x80\x80", {R, R, R}, false},
      {"\xE0\x9F\xBF", {R, R, R}, false},
      {"\xF0\x80\x80\x80", {R, R, R, R}, false},
      {"\xF0\x8F\xBF\xBF", {R, R, R, R}, false},
      // Surrogates encoded in UTF-8, alone and as a pair.
      {"\xED\xA0\x80", {R, R, R}, false},
      {"\xED\xBF\xBF", {R, R, R}, false},
      {"\xED\xA0\xBD\xED\xB8\x80", {R, R, R, R, R, R}, false},
      // Above U+10FFFF, and the bytes F5 to FF that start nothing.
      {"\xF4\x90\x80\x80", {R, R, R, R}, false},
      {"\xF5\x80\x80\x80", {R, R, R, R}, false},
      {"\xF8\x88\x80\x80\x80", {R, R, R, R, R}, false},
      {"\xFE\xFF", {R, R}, false},
      // Truncated sequences: what was read so far is one subpart.
      {"\xC3", {R}, false},
      {"\xE2\x82", {R}, false},
      {"\xF0\x9F\x98", {R}, false},
      {"\xE2\x82!", {R, U'!'}, false},
      {"\xF0\x9F\x98\xC3\xA9", {R, U'é'}, false},
      {"\xE0\x80", {R, R}, false},  // 80 cannot follow E0, so it is not part of E0's subpart
      {"\xED\xA0", {R, R}, false},
      // Lone continuation bytes.
      {"\x80", {R}, false},
      {"a\xBF\xBF!", {U'a', R, R, U'!'}, false},
      // The Unicode Standard's worked example of maximal subparts, which the Encoding
      // Standard's decoder follows.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       {U'a', R, R, R, U'b', R, U'c', R, R, U'd'},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hex(c.input));
    EXPECT_EQ(decode_utf8(c.input), c.code_points);
    EXPECT_EQ(is_valid_utf8(c.input), c.valid);
    EXPECT_EQ(to_valid_utf8(c.input), encode_utf8(c.code_points));
  }
}

TEST(Utf8, StepsCoverEachSubpartOnce) {
  // Callers that pass ill-formed bytes through unchanged rely on the step lengths.
  const std::string_view text = "a\xE2\x82\xF0\x9F\x98\x80\xFF\xC3\xA9";
  std::vector<Utf8Step> steps;
  for (std::size_t i = 0; i < text.size(); i += steps.back().length) steps.push_back(next_utf8(text, i));
  ASSERT_EQ(steps.size(), 5u);
  const Utf8Step expected[] = {
      {U'a', 1, true}, {R, 2, false}, {U'😀', 4, true}, {R, 1, false}, {U'é', 2, true}};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(steps[i].code_point, expected[i].code_point) << i;
    EXPECT_EQ(steps[i].length, expected[i].length) << i;
    EXPECT_EQ(steps[i].valid, expected[i].valid) << i;
  }
}

TEST(Utf8, EncodesScalarValuesAndReplacesTheRest) {
  const struct {
    char32_t code_point;
    std::string_view bytes;
  } cases[] = {
      {0x00, std::string_view("\0", 1)},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0xD800, "\xEF\xBF\xBD"},
      {0xDFFF, "\xEF\xBF\xBD"},
      {0x110000, "\xEF\xBF\xBD"},
      {0xFFFFFFFF, "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    append_utf8(out, c.code_point);
    EXPECT_EQ(out, "x" + std::string(c.bytes)) << std::hex << static_cast<unsigned>(c.code_point);
  }
  EXPECT_EQ(encode_utf8(U"a\u00E9\U0001F600"), "a\xC3\xA9\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace quarnel::support
