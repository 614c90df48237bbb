#include "support/http_header.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace quarnel::support {
namespace {

TEST(FindHeader, FirstOfTheNameIgnoringAsciiCase) {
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
    if (c.value == nullptr) {
      EXPECT_EQ(found, nullptr) << c.name;
    } else {
      ASSERT_NE(found, nullptr) << c.name;
      EXPECT_EQ(*found, c.value) << c.name;
    }
  }
  EXPECT_EQ(find_header({}, "X-Id"), nullptr);
}

}  // namespace
}  // namespace quarnel::support
