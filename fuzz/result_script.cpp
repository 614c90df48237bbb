// Result and channel scripts built from hostile values: a command may answer
// with anything a page sent it, and the statement evaluated in the page must
// still carry exactly that value and nothing that runs on its own.
//
// Input: a channel value ("__CHANNEL__:ID") on the first line, a JSON text
// (or anything else) after it.

#include "bridge/result_script.hpp"

#include <optional>
#include <string>
#include <vector>

#include "bridge/channel.hpp"
#include "bridge/js_escape.hpp"
#include "fuzz_input.hpp"
#include "support/json_text.hpp"

using namespace quarnel;
using nlohmann::json;

namespace {

// The text of a single-quoted script string, or nothing when a quote, a line
// break or a lone final backslash would end or break the literal early.
std::optional<std::string> unquote(std::string_view literal) {
  std::string out;
  for (std::size_t i = 0; i < literal.size(); ++i) {
    const char c = literal[i];
    if (c == '\'' || c == '\n' || c == '\r') return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i == literal.size()) return std::nullopt;
    out += literal[i] == 'n' ? '\n' : literal[i] == 'r' ? '\r' : literal[i];
  }
  return out;
}

// The JSON text inside "JSON.parse('...')", or nothing when it is not that form.
std::optional<std::string> json_parse_argument(std::string_view script) {
  constexpr std::string_view open = "JSON.parse('", close = "')";
  if (!script.starts_with(open) || !script.ends_with(close) || script.size() < open.size() + close.size())
    return std::nullopt;
  return unquote(script.substr(open.size(), script.size() - open.size() - close.size()));
}

// The value a result script hands to callback `id`.
std::string_view callback_value(std::string_view script, bridge::CallbackId id) {
  const std::string head = bridge::run_callback_script(id, "");
  QUARNEL_FUZZ_CHECK(script.starts_with(head.substr(0, head.size() - 1)) && script.ends_with(")"));
  return script.substr(head.size() - 1, script.size() - head.size());
}

// A script value as the page receives it: the JSON text itself. Inline, an
// object literal would read a "__proto__" key as the prototype.
std::string value_text(std::string_view value) {
  if (auto inner = json_parse_argument(value)) return *inner;
  QUARNEL_FUZZ_CHECK(value.find("__proto__") == std::string_view::npos);
  return std::string(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const std::string_view channel_text = input.line();
  const std::string text(input.rest());

  // Escaping: the literal always closes where it should and gives the text back.
  QUARNEL_FUZZ_CHECK(json_parse_argument(bridge::json_parse_call(text)) == text);

  // A JSON success: valid text goes through as it is, anything else becomes
  // the parse failure's message for the error callback.
  const std::string success = bridge::result_script(bridge::JsonText{text}, 1, 2);
  if (!support::json_syntax_error(text)) {
    QUARNEL_FUZZ_CHECK(value_text(callback_value(success, 1)) == text);
  } else {
    QUARNEL_FUZZ_CHECK(support::parse_json(callback_value(success, 2)).has_value());
  }

  // A failure carrying the text as a string (invalid UTF-8 included): the
  // value is valid JSON.
  const std::string failure = bridge::result_script(bridge::Failure{json(text)}, 1, 2);
  QUARNEL_FUZZ_CHECK(support::parse_json(value_text(callback_value(failure, 2))).has_value());

  const bridge::Bytes bytes(text.begin(), text.end());
  const auto raw = support::parse_json(
      value_text(callback_value(bridge::result_script(bridge::RawBytes{bytes}, 1, 2), 1)));
  QUARNEL_FUZZ_CHECK(raw && raw->get<std::vector<std::uint8_t>>() == bytes);

  // A parsed value survives serialisation and the template form.
  const auto value = support::parse_json(text);
  if (value) {
    const std::string literal = bridge::json_literal(*value);
    QUARNEL_FUZZ_CHECK(support::parse_json(literal) == *value);
    QUARNEL_FUZZ_CHECK(json_parse_argument(bridge::template_value(*value)) == literal);
  }

  // A channel: inline or parked and fetched, the page gets the same value.
  const auto channel_id = bridge::parse_channel_id(channel_text);
  std::vector<std::string> scripts;
  auto queue = std::make_shared<bridge::ChannelDataQueue>();
  {
    bridge::Channel channel(
        channel_id.value_or(0),
        [&scripts](std::string script) -> std::expected<void, std::string> {
          scripts.push_back(std::move(script));
          return {};
        },
        queue);
    for (const bridge::Body& body :
         {value ? bridge::Body(*value) : bridge::Body(json(text)), bridge::Body(bytes)}) {
      QUARNEL_FUZZ_CHECK(channel.send(body).has_value());
      const std::string& script = scripts.back();
      if (!script.starts_with("window.__BRIDGE_INTERNALS__.invoke(")) continue;
      // Parked: the data id is in the fetch statement's header value.
      const auto start = script.find("': '") + 4;
      const std::string id(script.substr(start, script.find('\'', start) - start));
      const auto fetched = bridge::channel_fetch({{std::string(bridge::kChannelIdHeader), id}}, *queue);
      if (const auto* json_text = std::get_if<bridge::JsonText>(&fetched)) {
        QUARNEL_FUZZ_CHECK(json_text->text == bridge::json_literal(std::get<json>(body)));
      } else {
        QUARNEL_FUZZ_CHECK(std::get<bridge::RawBytes>(fetched).bytes == std::get<bridge::Bytes>(body));
      }
    }
  }
  QUARNEL_FUZZ_CHECK(scripts.size() == 3 &&
                     scripts.back() == bridge::channel_end_script(channel_id.value_or(0), 2));
  return 0;
}
