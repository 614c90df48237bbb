#pragma once
// The one way values are spliced into scripts that run in the page.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace quarnel::bridge {

// `text` as the content of a single-quoted script string: a backslash before
// every backslash and every single quote. Line terminators are escaped too,
// since a raw one would end the literal.
std::string escape_single_quoted(std::string_view text);

// "JSON.parse('<text>')" for a JSON text, so that the page receives the value
// itself and large literals are parsed as data rather than as script.
std::string json_parse_call(std::string_view json_text);

// A JSON text as a script expression for the same value: the text itself, or
// JSON.parse('<text>') when the text may hold a "__proto__" key (spelled out
// or with \u escapes). In an object literal that key sets the prototype
// instead of making a member, and twice in one object it is a syntax error
// that loses the whole statement; JSON.parse reads it as a member.
std::string json_expression(std::string_view json_text);

// A JSON value as a template value: JSON.parse of its serialisation.
std::string template_value(const nlohmann::json& value);

// A JSON value as a script literal (JSON is valid script).
std::string json_literal(const nlohmann::json& value);

}  // namespace quarnel::bridge
