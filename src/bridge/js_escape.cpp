/*
 * Builds script source text from JSON and plain strings. Each JSON.parse form goes through
 * escape_single_quoted, and json_expression chooses between that form and the bare text.
 */
#include "bridge/js_escape.hpp"

#include "support/json_text.hpp"

namespace quarnel::bridge {

std::string escape_single_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\'':
        out += "\\'";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The escaping adds one layer that the script literal removes again, so JSON.parse sees the
// original text: {"a":"it's"} travels as '{"a":"it\'s"}'.
std::string json_parse_call(std::string_view json_text) {
  return "JSON.parse('" + escape_single_quoted(json_text) + "')";
}

std::string json_expression(std::string_view json_text) {
  // A plain text search, so a match inside a string value also takes the call form, which gives
  // the same value.
  if (json_text.find("__proto__") != std::string_view::npos ||
      json_text.find("\\u") != std::string_view::npos)
    return json_parse_call(json_text);
  return std::string(json_text);
}

std::string template_value(const nlohmann::json& value) { return json_parse_call(json_literal(value)); }

std::string json_literal(const nlohmann::json& value) {
  // Invalid UTF-8 is replaced rather than thrown on: a page value must never
  // abort the script that carries it.
  return support::dump_json(value);
}

}  // namespace quarnel::bridge
