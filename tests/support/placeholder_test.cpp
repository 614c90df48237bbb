/*
 * Checks both ways of filling placeholders in a text: from a list of fixed values, and through a
 * callback asked for each occurrence. Both cover text that was put in or is still to come, because
 * filling must work on the original text and not on its own output.
 */
#include "support/placeholder.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quarnel::support {
namespace {

TEST(FillPlaceholders, EveryOccurrenceInOnePass) {
  struct Case {
    const char* text;
    std::vector<Placeholder> values;
    const char* filled;
  };
  // In the third row the two placeholders touch without sharing an underscore. In "__A__B__" the
  // short one would match first and leave "B__" behind. An empty placeholder matches nothing.
  const Case cases[] = {
      {"no placeholder", {{"__A__", "x"}}, "no placeholder"},
      {"__A__ and __A__", {{"__A__", "x"}}, "x and x"},
      {"__A____B__", {{"__A__", "1"}, {"__B__", "2"}}, "12"},
      {"__B__ __A__", {{"__A__", "1"}, {"__B__", "2"}}, "2 1"},
      // What is put in is not filled again, whatever the order of the list.
      {"__A__ __B__", {{"__A__", "__B__"}, {"__B__", "b"}}, "__B__ b"},
      {"__A__ __B__", {{"__B__", "__A__"}, {"__A__", "a"}}, "a __A__"},
      // At one place the longer placeholder wins.
      {"__A__B__", {{"__A__", "short"}, {"__A__B__", "long"}}, "long"},
      {"__A_", {{"__A__", "x"}}, "__A_"},
      {"", {{"__A__", "x"}}, ""},
      {"__A__", {{"", "x"}}, "__A__"},
  };
  for (const auto& c : cases) EXPECT_EQ(fill_placeholders(c.text, c.values), c.filled) << c.text;
}

TEST(FillPlaceholders, EachOccurrenceIsAskedForAndAFailureStops) {
  const std::vector<std::string_view> placeholders = {"__N__"};
  int count = 0;
  std::vector<std::string> rests;
  const auto numbered = fill_placeholders(
      "a__N__b__N__", placeholders,
      [&](std::size_t index, std::string_view rest) -> std::expected<std::string, std::string> {
        // An EXPECT, because a failing ASSERT does a bare return, which a lambda with a return
        // value cannot compile.
        EXPECT_EQ(index, 0u);
        rests.emplace_back(rest);
        return std::to_string(++count);
      });
  EXPECT_EQ(numbered, "a1b2");
  // The rest starts at the placeholder itself and comes from the original text, so the second call
  // sees "__N__" with no trace of the "1" already put in.
  EXPECT_EQ(rests, (std::vector<std::string>{"__N__b__N__", "__N__"}));

  const auto failed =
      fill_placeholders("__N__ __N__", placeholders,
                        [&](std::size_t, std::string_view) -> std::expected<std::string, std::string> {
                          return std::unexpected("no value");
                        });
  // A callback error replaces the whole result; no partly filled text is returned.
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no value");
}

}  // namespace
}  // namespace quarnel::support
