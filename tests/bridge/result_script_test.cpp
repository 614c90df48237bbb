#include "bridge/result_script.hpp"

#include <gtest/gtest.h>

#include <string>

#include "bridge/js_escape.hpp"
#include "script_text.hpp"

namespace quarnel::bridge {
namespace {

using testing::same_text;
constexpr auto call = testing::run_callback;

using nlohmann::json;

// A JSON array text of exactly `size` bytes: [0,0,...] padded with a string.
std::string array_of_size(std::size_t size) {
  // ["xxxx"] has size 4 + n.
  std::string text = "[\"" + std::string(size - 4, 'x') + "\"]";
  EXPECT_EQ(text.size(), size);
  return text;
}

TEST(RunCallbackScript, Format) {
  EXPECT_EQ(run_callback_script(7, "{\"a\":1}"), "window.__BRIDGE_INTERNALS__.runCallback(7, {\"a\":1})");
  EXPECT_EQ(run_callback_script(4294967295u, "null"),
            "window.__BRIDGE_INTERNALS__.runCallback(4294967295, null)");
}

TEST(BytesJsonArray, Format) {
  EXPECT_EQ(bytes_json_array({}), "[]");
  EXPECT_EQ(bytes_json_array({0}), "[0]");
  EXPECT_EQ(bytes_json_array({1, 2, 255}), "[1,2,255]");
}

TEST(ResultScript, IdAndValueByAnswer) {
  const struct {
    std::string name;
    InvokeResponse answer;
    std::string script;
  } cases[] = {
      {"json object", JsonText{R"({"a":[1,2]})"}, call(1, R"({"a":[1,2]})")},
      {"json kept byte for byte", JsonText{"{ \"a\" : 1 }"}, call(1, "{ \"a\" : 1 }")},
      {"json null", JsonText{"null"}, call(1, "null")},
      {"json string", JsonText{R"("it's")"}, call(1, R"("it's")")},
      {"raw", RawBytes{{0, 127, 255}}, call(1, "[0,127,255]")},
      {"raw empty", RawBytes{{}}, call(1, "[]")},
      {"failure string", Failure{json("Command greet not found")}, call(2, R"("Command greet not found")")},
      {"failure object", Failure{json{{"code", 1}}}, call(2, R"({"code":1})")},
      {"failure null", Failure{nullptr}, call(2, "null")},
      {"invalid json success", JsonText{"{oops"},
       call(2, R"("syntax error while parsing object key - invalid literal; expected string literal )"
               R"(at line 1 column 2")")},
      {"empty json success", JsonText{""},
       call(2,
            R"("syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal )"
            R"(at line 1 column 1")")},
  };
  for (const auto& c : cases) EXPECT_EQ(result_script(c.answer, 1, 2), c.script) << c.name;
}

// In an object literal a "__proto__" key sets the prototype rather than making
// a member, and twice in one object it is a syntax error that loses the whole
// answer; JSON.parse reads such a key as a member.
TEST(ResultScript, ProtoKeysGoThroughJsonParse) {
  const struct {
    std::string name;
    InvokeResponse answer;
    std::string script;
  } cases[] = {
      {"proto key", JsonText{R"({"__proto__":{"admin":true}})"},
       call(1, R"(JSON.parse('{"__proto__":{"admin":true}}'))")},
      {"proto key twice", JsonText{R"({"__proto__":1,"__proto__":2})"},
       call(1, R"(JSON.parse('{"__proto__":1,"__proto__":2}'))")},
      // Not raw strings: in one the compiler reads a backslash-u escape itself.
      {"proto key spelled with escapes", JsonText{"{\"a\":{\"\\u005f_proto__\":1}}"},
       call(1, "JSON.parse('{\"a\":{\"\\\\u005f_proto__\":1}}')")},
      {"failure with a proto key", Failure{json{{"__proto__", 1}}},
       call(2, R"(JSON.parse('{"__proto__":1}'))")},
      {"other keys inline", JsonText{R"({"proto":1,"__p":2})"}, call(1, R"({"proto":1,"__p":2})")},
  };
  for (const auto& c : cases) EXPECT_EQ(result_script(c.answer, 1, 2), c.script) << c.name;
}

TEST(ResultScript, JsonParseWrappingThreshold) {
  // Exactly 10240 bytes: unchanged.
  const std::string at = array_of_size(10240);
  EXPECT_TRUE(same_text(result_script(JsonText{at}, 3, 4), call(3, at)));

  // 10241 bytes starting with '[': wrapped.
  const std::string over = array_of_size(10241);
  EXPECT_TRUE(same_text(result_script(JsonText{over}, 3, 4), call(3, "JSON.parse('" + over + "')")));

  // 10241 bytes starting with '{': wrapped; backslashes and single quotes escaped.
  std::string object = R"({"k":"it's \\ here","pad":")";
  object += std::string(10241 - object.size() - 2, 'y') + "\"}";
  ASSERT_EQ(object.size(), 10241u);
  std::string escaped = object;
  escaped.replace(escaped.find("it's \\\\"), 7, "it\\'s \\\\\\\\");
  EXPECT_TRUE(same_text(result_script(JsonText{object}, 3, 4), call(3, "JSON.parse('" + escaped + "')")));
  EXPECT_TRUE(same_text(result_script(JsonText{object}, 3, 4), call(3, json_parse_call(object))));

  // A 20000-byte JSON string: unchanged (does not start with { or [).
  const std::string string_text = "\"" + std::string(19998, 's') + "\"";
  ASSERT_EQ(string_text.size(), 20000u);
  EXPECT_TRUE(same_text(result_script(JsonText{string_text}, 3, 4), call(3, string_text)));

  // Leading whitespace: the first byte decides, so no wrapping.
  const std::string spaced = " " + over;
  EXPECT_TRUE(same_text(result_script(JsonText{spaced}, 3, 4), call(3, spaced)));

  // A large failure value is wrapped too, with the error id.
  const json big_failure = json::array({std::string(10300, 'f')});
  EXPECT_TRUE(
      same_text(result_script(Failure{big_failure}, 3, 4), call(4, json_parse_call(big_failure.dump()))));

  // Raw bytes whose array text is over the threshold are wrapped.
  const Bytes raw(5000, 200);  // "[200,...]" is 20001 bytes
  EXPECT_TRUE(same_text(result_script(RawBytes{raw}, 3, 4), call(3, json_parse_call(bytes_json_array(raw)))));
  // ...and not below it.
  const Bytes small(2000, 1);  // "[1,...]" is 4001 bytes
  EXPECT_TRUE(same_text(result_script(RawBytes{small}, 3, 4), call(3, bytes_json_array(small))));
}

TEST(ScriptValue, Boundary) {
  EXPECT_EQ(script_value(""), "");
  EXPECT_EQ(script_value("[1]"), "[1]");
  const std::string at(10240, '{');
  EXPECT_TRUE(same_text(script_value(at), at));
  const std::string over(10241, '{');
  EXPECT_TRUE(same_text(script_value(over), "JSON.parse('" + over + "')"));
}

}  // namespace
}  // namespace quarnel::bridge
