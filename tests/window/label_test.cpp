/*
 * Pins which labels is_valid_label accepts: letters and digits, non-ASCII ones included, plus `-`,
 * `/`, `:` and `_`, but not an empty string or a byte that is not UTF-8.
 */
#include "window/label.hpp"

#include <gtest/gtest.h>

namespace quarnel::window {
namespace {

TEST(Label, AllowedCharacters) {
  struct Case {
    const char* label;
    bool valid;
  };
  const Case cases[] = {
      {"main", true}, {"settings-2", true}, {"a/b:c_d", true}, {"Fenêtre", true},
      {"窗口", true}, {"٣", true},          {"", false},       {"main window", false},
      {"a.b", false}, {"a*", false},        {"tab\t", false},  {"\xff", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_label(c.label), c.valid) << c.label;
}

}  // namespace
}  // namespace quarnel::window
