/*
 * Runs MIME type strings through the parser and compares what the parsed record serializes to, so
 * both directions are checked at once. Most rows go through expect_cases, which also parses the
 * output again and requires an equal record. The last two tests read single parts of a record and
 * serialize one built by hand, which reaches the quoting code without the parser.
 */
#include "support/mime.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quarnel::support {
namespace {

struct Case {
  std::string input;
  std::optional<std::string> serialized;  // nothing when parsing must fail
};

// The ASSERT below returns from this helper only: the remaining rows of the same list are then not
// run, but the calling test carries on. The EXPECT checks let the loop continue.
void expect_cases(std::initializer_list<Case> cases) {
  for (const auto& c : cases) {
    const auto mime = parse_mime_type(c.input);
    if (!c.serialized) {
      // The streamed text is evaluated only when the check fails, that is when mime holds a value,
      // so dereferencing it here is valid.
      EXPECT_FALSE(mime) << "input \"" << c.input << "\" gave " << mime->serialize();
      continue;
    }
    ASSERT_TRUE(mime) << "input \"" << c.input << '"';
    EXPECT_EQ(mime->serialize(), *c.serialized) << "input \"" << c.input << '"';
    // Serializing is canonical: parsing the output gives the same record.
    EXPECT_EQ(parse_mime_type(mime->serialize()), mime) << "input \"" << c.input << '"';
  }
}

TEST(MimeType, TypeAndSubtype) {
  // Whitespace is dropped around the whole input and after the subtype, but a space before the
  // slash or inside either part is refused. The NUL row passes a length of 10, nine characters and
  // the NUL, since a bare literal would end before it and parse.
  expect_cases({
      {"text/html", "text/html"},
      {"TEXT/HTML", "text/html"},
      {" \t\r\ntext/html\n\r\t ", "text/html"},
      {"text/html ;charset=gbk", "text/html;charset=gbk"},
      {"application/vnd.api+json", "application/vnd.api+json"},
      {"text/html;", "text/html"},
      {"", std::nullopt},
      {" ", std::nullopt},
      {"text", std::nullopt},
      {"text/", std::nullopt},
      {"text/ ;charset=gbk", std::nullopt},
      {"/html", std::nullopt},
      {"te xt/html", std::nullopt},
      {"text /html", std::nullopt},
      {"text/ht ml", std::nullopt},
      {"text/html(", std::nullopt},
      {"text/html/x", std::nullopt},
      {std::string("text/html\0", 10), std::nullopt},
      {"\xC3\xA9/html", std::nullopt},
  });
}

TEST(MimeType, Parameters) {
  // The first usable parameter of a name wins. One without '=' or with an empty unquoted value
  // does not count, so "charset=;charset=gbk" gives gbk. A bad parameter is dropped alone and the
  // type still parses: with DEL in a, b=c survives.
  expect_cases({
      {"application/json;charset=utf-8", "application/json;charset=utf-8"},
      {"TEXT/HTML;CHARSET=GBK", "text/html;charset=GBK"},  // values keep their case
      {"text/html;charset=gbk;charset=windows-1255", "text/html;charset=gbk"},
      {"text/html;;;;charset=gbk", "text/html;charset=gbk"},
      {"text/html;charset;charset=gbk", "text/html;charset=gbk"},
      {"text/html;charset=;charset=gbk", "text/html;charset=gbk"},
      {"text/html;charset=gbk\t ", "text/html;charset=gbk"},
      {"x/x;\n\r\t x=x\n\r\t ;x=y", "x/x;x=x"},
      {"text/html;charset =gbk", "text/html"},                   // the name keeps the space and is dropped
      {"text/html;charset= gbk", "text/html;charset=\" gbk\""},  // the value keeps it and is quoted
      {"text/html;\"charset\"=gbk", "text/html"},
      {"text/html;charset=gbk(", "text/html;charset=\"gbk(\""},
      {"text/html;a=\x7F;b=c", "text/html;b=c"},     // DEL is not allowed in a value
      {"text/html;a=\xFF", "text/html;a=\"\xFF\""},  // bytes above 0x7F are
      {"text/html;charset=\"gbk\"", "text/html;charset=gbk"},
  });
}

TEST(MimeType, QuotedStrings) {
  // Text between the closing quote and the next ';' is discarded, and a ';' inside quotes does not
  // split. In the fifth row the backslash escapes the last quote, so the string runs to the end
  // and its value is gbk followed by a quote. In the sixth a lone backslash at the end is kept and
  // comes out doubled.
  expect_cases({
      {"text/html;charset=\"shift_jis\"iso-2022-jp", "text/html;charset=shift_jis"},
      {"text/html;charset=\"\"", "text/html;charset=\"\""},  // an empty quoted value is kept
      {"text/html;charset=\"gbk", "text/html;charset=gbk"},  // unterminated: ends at the end
      {"text/html;charset=\"\\g\\b\\k\"", "text/html;charset=gbk"},
      {"text/html;charset=\"gbk\\\"", "text/html;charset=\"gbk\\\"\""},
      {"text/html;charset=\"gbk\\", "text/html;charset=\"gbk\\\\\""},
      {"text/html;charset=\"a;b\";x=y", "text/html;charset=\"a;b\";x=y"},
      {"text/html;charset=\"a\nb\";x=y", "text/html;x=y"},
      {"text/html;charset=\"gbk\" ;x=\"y\"", "text/html;charset=gbk;x=y"},
  });
}

TEST(MimeType, EssenceAndLookup) {
  // Type, subtype and parameter names are lowercased, while the value loses its quotes but keeps
  // its case.
  const auto mime = parse_mime_type("Application/JSON; Charset=\"UTF-8\"");
  ASSERT_TRUE(mime);
  EXPECT_EQ(mime->essence(), "application/json");
  EXPECT_EQ(mime->parameter("charset"), "UTF-8");
  EXPECT_EQ(mime->parameter("boundary"), std::nullopt);
  EXPECT_EQ(parse_mime_type("application/octet-stream")->essence(), "application/octet-stream");
}

TEST(MimeType, SerializeQuotesAndEscapesBuiltValues) {
  // An empty value needs quotes, or parsing would drop the parameter. The second value has
  // characters that force quotes, and its quote and backslash each gain a backslash; x-1 stays
  // bare.
  const MimeType mime{"multipart", "form-data", {{"empty", ""}, {"odd", "a\"b\\c d"}, {"plain", "x-1"}}};
  EXPECT_EQ(mime.serialize(), "multipart/form-data;empty=\"\";odd=\"a\\\"b\\\\c d\";plain=x-1");
  EXPECT_EQ(parse_mime_type(mime.serialize()), mime);
}

}  // namespace
}  // namespace quarnel::support
