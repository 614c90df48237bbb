/*
 * Turns an answer into one runCallback statement. result_script picks the callback or error id and
 * the value text, script_value picks the form of that text, and run_callback_script joins them
 * without escaping, so the value must already be a valid script expression.
 */
#include "bridge/result_script.hpp"

#include <fmt/format.h>

#include <utility>

#include "bridge/js_escape.hpp"
#include "support/json_text.hpp"

namespace quarnel::bridge {

std::string run_callback_script(CallbackId id, std::string_view value_text) {
  return fmt::format("window.__BRIDGE_INTERNALS__.runCallback({}, {})", id, value_text);
}

std::string bytes_json_array(const Bytes& bytes) {
  std::string out;
  // The longest element, "255,", takes four characters, so the string never has to grow.
  out.reserve(2 + bytes.size() * 4);
  out += '[';
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ',';
    fmt::format_to(std::back_inserter(out), "{}", bytes[i]);
  }
  out += ']';
  return out;
}

std::string script_value(std::string value_text) {
  if (value_text.size() > kJsonParseThreshold && (value_text.front() == '{' || value_text.front() == '['))
    return json_parse_call(value_text);
  return json_expression(value_text);
}

std::string result_script(const InvokeResponse& answer, CallbackId callback, CallbackId error) {
  if (const auto* json = std::get_if<JsonText>(&answer)) {
    // Checked before splicing: malformed text would be a syntax error in the statement, and
    // neither callback would run.
    if (auto failure = support::json_syntax_error(json->text))
      return run_callback_script(error, json_literal(nlohmann::json(std::move(*failure))));
    return run_callback_script(callback, script_value(json->text));
  }
  if (const auto* raw = std::get_if<RawBytes>(&answer))
    return run_callback_script(callback, script_value(bytes_json_array(raw->bytes)));
  return run_callback_script(error, script_value(json_literal(std::get<Failure>(answer).value)));
}

}  // namespace quarnel::bridge
