#include "support/ascii.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

using namespace quarnel::support;

// Every byte, as the signed char text is made of and as its unsigned value, against
// <cctype> in the "C" locale (the one a test program starts in), where it knows ASCII
// only; nothing from 0x80 up belongs to a class or changes.
TEST(Ascii, EveryByteAgreesWithTheCLocale) {
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    const auto u = static_cast<unsigned char>(byte);
    const bool ascii = byte < 0x80;
    SCOPED_TRACE(byte);
    EXPECT_EQ(is_ascii_alpha(c), ascii && std::isalpha(u));
    EXPECT_EQ(is_ascii_alpha(u), ascii && std::isalpha(u));
    EXPECT_EQ(is_ascii_upper_alpha(c), ascii && std::isupper(u));
    EXPECT_EQ(is_ascii_lower_alpha(c), ascii && std::islower(u));
    EXPECT_EQ(is_ascii_digit(c), ascii && std::isdigit(u));
    EXPECT_EQ(is_ascii_alphanumeric(c), ascii && std::isalnum(u));
    EXPECT_EQ(is_ascii_hex_digit(c), ascii && std::isxdigit(u));
    EXPECT_EQ(ascii_hex_digit_value(c) >= 0, ascii && std::isxdigit(u));
    EXPECT_EQ(to_ascii_lower(c), ascii ? static_cast<char>(std::tolower(u)) : c);
    EXPECT_EQ(to_ascii_upper(c), ascii ? static_cast<char>(std::toupper(u)) : c);
  }
  EXPECT_EQ(ascii_hex_digit_value('0'), 0);
  EXPECT_EQ(ascii_hex_digit_value('9'), 9);
  EXPECT_EQ(ascii_hex_digit_value('a'), 10);
  EXPECT_EQ(ascii_hex_digit_value('F'), 15);
  EXPECT_EQ(ascii_hex_digit_value(-1), -1);  // the URL parser's end of input
}

// Code points whose Unicode case mapping reaches ASCII are not ASCII letters:
// KELVIN SIGN folds to "k", LATIN SMALL LETTER LONG S to "s", the Turkish dotted
// capital I lowercases to "i"; and their UTF-8 bytes pass through unchanged.
TEST(Ascii, BeyondAsciiNothingIsALetterOrChanges) {
  for (const char32_t c : {U'\u212A', U'\u017F', U'\u0130', U'\u0131', U'\uFF21', U'\uFF10'}) {
    EXPECT_FALSE(is_ascii_alphanumeric(c)) << static_cast<unsigned>(c);
    EXPECT_FALSE(is_ascii_hex_digit(c)) << static_cast<unsigned>(c);
  }
  EXPECT_EQ(to_ascii_lowercase("K\xE2\x84\xAA \xC4\xB0stanbul \xC3\x89T\xC3\x89"),
            "k\xE2\x84\xAA \xC4\xB0stanbul \xC3\x89t\xC3\x89");
  EXPECT_TRUE(ascii_iequals("Content-TYPE", "content-type"));
  EXPECT_FALSE(ascii_iequals("\xC3\x89", "\xC3\xA9"));  // É and é differ beyond ASCII
  EXPECT_FALSE(ascii_iequals("abc", "abcd"));
}

}  // namespace
