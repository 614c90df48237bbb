/*
 * Pins the exact wording of JSON errors and the form of dumped JSON. For bad syntax parse_json
 * must report the same text as json_syntax_error, with line and column counted from 1; its other
 * failures carry nlohmann's message without the bracketed tag. Rewording a message therefore means
 * changing the expected strings here.
 */
#include "support/json_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quarnel::support {
namespace {

using nlohmann::json;

TEST(JsonSyntaxError, MessagesAndPositions) {
  const struct {
    std::string_view input;
    std::string message;
  } cases[] = {
      {"x", "syntax error while parsing value - invalid literal at line 1 column 1"},
      {"  x", "syntax error while parsing value - invalid literal at line 1 column 3"},
      {"{\n  \"a\": 1,\n  oops\n}",
       "syntax error while parsing object key - invalid literal; expected string literal at line 3 column 3"},
      {"[1,",
       "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal "
       "at line 1 column 4"},
      {"1 2",
       "syntax error while parsing value - unexpected number literal; expected end of input "
       "at line 1 column 3"},
      {"",
       "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal "
       "at line 1 column 1"},
  };
  for (const auto& c : cases) {
    const auto message = json_syntax_error(c.input);
    ASSERT_TRUE(message) << c.input;
    EXPECT_EQ(*message, c.message) << c.input;
  }
  // Valid text gives nullopt, so a result with a value always means an error.
  EXPECT_EQ(json_syntax_error("{\"a\":[1,2,{}]}"), std::nullopt);
  EXPECT_EQ(json_syntax_error("\"str\""), std::nullopt);
  // The offending token is not echoed into the message.
  EXPECT_EQ(json_syntax_error("nulx").value().find("nulx"), std::string::npos);
}

TEST(ParseJson, ValueOrTheSyntaxMessage) {
  // In nlohmann's brace syntax a list becomes an object only if each element is a pair starting
  // with a string. The outer list qualifies, while {1, "b"} starts with a number and stays an
  // array.
  EXPECT_EQ(parse_json("{\"a\": [1, \"b\"]}"), json({{"a", {1, "b"}}}));
  EXPECT_EQ(parse_json("[1,").error(), json_syntax_error("[1,"));
  // Failures other than syntax keep nlohmann's text, less its tag.
  EXPECT_EQ(parse_json("1e999").error(), "number overflow parsing '1e999' at line 1 column 5");
}

TEST(JsonErrorMessage, DropsOnlyNlohmannsTag) {
  try {
    (void)json(1).get<std::string>();
    // Reached only if reading a number as a string does not throw; without it the test would pass
    // with nothing checked.
    FAIL() << "no exception";
  } catch (const json::exception& error) {
    EXPECT_EQ(json_error_message(error), "type must be string, but is number");
  }
  EXPECT_EQ(json_error_message(std::runtime_error("[json.exception.x.1] y")), "y");
  // Anything else is left as it is.
  EXPECT_EQ(json_error_message(std::runtime_error("[other] text")), "[other] text");
  // A tag with no text after it is kept, so the message does not become empty.
  EXPECT_EQ(json_error_message(std::runtime_error("[json.exception.x.1]")), "[json.exception.x.1]");
}

TEST(DumpJson, CompactAndNeverThrows) {
  EXPECT_EQ(dump_json(json({{"a", {1, "b"}}, {"c", nullptr}})), "{\"a\":[1,\"b\"],\"c\":null}");
  EXPECT_EQ(dump_json(json("caf\xC3\xA9")), "\"caf\xC3\xA9\"");  // non-ASCII stays UTF-8
  // A string that is not UTF-8 is serialised with U+FFFD in place of the bad byte.
  EXPECT_EQ(dump_json(json("a\xFF!")), "\"a\xEF\xBF\xBD!\"");
}

}  // namespace
}  // namespace quarnel::support
