#pragma once
// Result scripts: how an answer reaches the page on the
// script-message path, as one statement evaluated in the page.

#include <cstddef>
#include <string>
#include <string_view>

#include "bridge/invocation.hpp"

namespace quarnel::bridge {

// Value texts longer than this that start with '{' or '[' are handed to the
// page as a JSON.parse call rather than as a script literal.
inline constexpr std::size_t kJsonParseThreshold = 10240;

// "window.__BRIDGE_INTERNALS__.runCallback({}, {})" with the id and the value.
std::string run_callback_script(CallbackId id, std::string_view value_text);

// Bytes as a JSON array of numbers 0 to 255, e.g. "[1,2,255]" ("[]" if none).
std::string bytes_json_array(const Bytes& bytes);

// The value text as it goes into the script: when longer than
// kJsonParseThreshold bytes and starting with '{' or '[', JSON.parse('...');
// else as json_expression writes it (unchanged unless it may hold a
// "__proto__" key).
std::string script_value(std::string value_text);

// The result script for an answer: a JSON success (must be valid JSON) or raw
// bytes (as a JSON array) with the callback id, a failure (its JSON text)
// with the error id. When the JSON success text is not valid JSON, the error
// id with the parse failure's message ("{} at line {} column {}") as a JSON
// string instead.
std::string result_script(const InvokeResponse& answer, CallbackId callback, CallbackId error);

}  // namespace quarnel::bridge
