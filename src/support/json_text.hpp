// JSON text in and out, the one way the program does it: parsing with messages
// that are safe to show a page, serialising without ever throwing, and nlohmann's
// exception messages without their tags.
#pragma once

#include <exception>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::support {

// Parses a JSON text. On failure the message has the form
// "{} at line {} column {}" (see json_syntax_error).
std::expected<nlohmann::json, std::string> parse_json(std::string_view text);

// Nothing when `text` is one valid JSON text; otherwise the parse failure's
// message, "{} at line {} column {}".
//
// The message part is nlohmann's own description of the failure with its
// framing removed: the "[json.exception.parse_error.101] parse error at line
// L, column C: " prefix is dropped (we put our own position at the end), and
// so is the "; last read: '...'" echo of the offending token, which would
// copy arbitrary page bytes into the message. What remains reads, e.g.,
// "syntax error while parsing value - invalid literal" or
// "syntax error while parsing object - unexpected end of input; expected '}'".
// Other parser failures (e.g. "number overflow parsing '1e999'") keep their
// text minus the "[json.exception...] " prefix.
//
// The position is computed from the parser's byte count: the 1-based byte at
// which the parser stopped (the end of the input counts as the byte after the
// last one); the line is 1 plus the number of '\n' bytes before it, the
// column its 1-based byte offset within that line.
std::optional<std::string> json_syntax_error(std::string_view text);

// An exception's message without nlohmann's "[json.exception.type_error.302] "
// tag; other exceptions' messages as they are.
std::string json_error_message(const std::exception& error);

// The compact serialisation of a value (no whitespace, non-ASCII kept as UTF-8).
// Invalid UTF-8 in strings is replaced with U+FFFD rather than thrown on: a value
// that came from a page or a command must never abort the reply that carries it.
std::string dump_json(const nlohmann::json& value);

}  // namespace quarnel::support
