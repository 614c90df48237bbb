/*
 * Table-driven checks of header lookup, a strict unsigned 32-bit parser and the predicates that
 * accept header names and values. The lookup and number rows are independent of one another and
 * print their input on failure. The predicates are probed with similar bytes because they accept
 * different sets: a tab passes as visible ASCII and in a value, while bytes above 0x7F pass in a
 * value but not in the other two.
 */
#include "support/http_header.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::support {
namespace {

TEST(FindHeader, FirstOfTheNameIgnoringAsciiCase) {
  // X-Id and x-id are separate entries here, so the list has to keep both, in this order. The hex
  // escapes end at 't', which is no hex digit; a letter from a to f there would be read into the
  // escape.
  const Headers headers = {
      {"Content-Type", "application/json"}, {"X-Id", "1"},         {"x-id", "2"},
      {"\xC3\x89tat", "accented"},          {"X[1]", "bracketed"},
  };
  const struct {
    std::string_view name;
    const char* value;  // nullptr: not found
  } cases[] = {
      {"Content-Type", "application/json"},
      {"content-type", "application/json"},
      {"CONTENT-TYPE", "application/json"},
      {"X-ID", "1"},         // the first of two, whatever their case
      {"Content", nullptr},  // a prefix is not the name
      {"Content-Type ", nullptr},
      {"", nullptr},
      {"\xC3\x89tat", "accented"},
      {"\xC3\xA9tat", nullptr},  // only ASCII letters fold
      {"x[1]", "bracketed"},
      {"X{1}", nullptr},  // '[' and '{' differ by the case bit but are not letters
  };
  for (const auto& c : cases) {
    const std::string* found = find_header(headers, c.name);
    // The null rows need their own branch, because comparing a string with a null char pointer is
    // undefined.
    if (c.value == nullptr) {
      EXPECT_EQ(found, nullptr) << c.name;
    } else {
      ASSERT_NE(found, nullptr) << c.name;
      EXPECT_EQ(*found, c.value) << c.name;
    }
  }
  EXPECT_EQ(find_header({}, "X-Id"), nullptr);
}

TEST(ParseU32, Table) {
  const struct {
    std::string_view input;
    // Empty braces mean the input is refused, which differs from a parsed 0. The limit is 2^32 -
    // 1, so 4294967295 passes and 4294967296 is refused instead of wrapping to 0.
    std::optional<std::uint32_t> value;
  } cases[] = {
      {"0", 0},
      {"7", 7},
      {"+7", 7},
      {"007", 7},
      {"4294967295", 4294967295u},
      {"+4294967295", 4294967295u},
      {"4294967296", {}},
      {"99999999999999999999", {}},
      {"-7", {}},
      {"+", {}},
      {"", {}},
      {"++7", {}},
      {" 7", {}},
      {"7 ", {}},
      {"7a", {}},
      {"0x7", {}},
      {"-0", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_u32(c.input), c.value) << '"' << c.input << '"';
}

TEST(HeaderChecks, VisibleAsciiNamesAndValues) {
  EXPECT_TRUE(is_visible_ascii("abc ~\t!"));
  EXPECT_FALSE(is_visible_ascii("a\x7f"));
  EXPECT_FALSE(is_visible_ascii("a\nb"));
  EXPECT_FALSE(is_visible_ascii("caf\xc3\xa9"));

  EXPECT_TRUE(is_header_name("X-Custom_1!#$%&'*+.^`|~"));
  EXPECT_FALSE(is_header_name(""));
  EXPECT_FALSE(is_header_name("a b"));
  EXPECT_FALSE(is_header_name("a:b"));
  EXPECT_FALSE(is_header_name("caf\xc3\xa9"));

  EXPECT_TRUE(is_header_value(""));
  EXPECT_TRUE(is_header_value("a\tb caf\xc3\xa9"));
  EXPECT_FALSE(is_header_value("a\nb"));
  EXPECT_FALSE(is_header_value("a\rb"));
  // The explicit length of 3 keeps the NUL and the 'b'; built from the bare literal, the string
  // would be just "a" and pass.
  EXPECT_FALSE(is_header_value(std::string("a\0b", 3)));
  EXPECT_FALSE(is_header_value("a\x7f"));
}

}  // namespace
}  // namespace quarnel::support
