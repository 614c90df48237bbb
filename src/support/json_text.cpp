/*
 * Parses JSON without exceptions and, when that fails, parses the same text again to learn where
 * and why. The first pass tells only success or failure. The second feeds a SAX consumer that
 * keeps the failure's position, token and message, from which the shortened text, line and column
 * are built. Valid input therefore costs a single pass.
 */
#include "support/json_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>

namespace quarnel::support {
namespace {

using nlohmann::json;

// A SAX consumer that accepts everything and records the first failure.
struct ErrorRecorder {
  bool failed = false;
  std::size_t position = 0;
  std::string last_token;
  std::string what;  // without the exception tag

  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(json::number_integer_t) { return true; }
  bool number_unsigned(json::number_unsigned_t) { return true; }
  bool number_float(json::number_float_t, const json::string_t&) { return true; }
  bool string(json::string_t&) { return true; }
  bool binary(json::binary_t&) { return true; }
  bool start_object(std::size_t) { return true; }
  bool key(json::string_t&) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
  bool parse_error(std::size_t pos, const std::string& token, const nlohmann::detail::exception& ex) {
    failed = true;
    position = pos;
    last_token = token;
    what = json_error_message(ex);
    // Returning false stops the parser, so the first failure is the one kept.
    return false;
  }
};

// nlohmann's message without its framing; see json_syntax_error.
std::string short_message(const ErrorRecorder& error) {
  std::string_view text = error.what;
  if (text.starts_with("parse error")) {
    if (const auto colon = text.find(": "); colon != std::string_view::npos) text.remove_prefix(colon + 2);
  }
  std::string message(text);
  // The echo is rebuilt from the recorded token and matched whole, because the token may itself
  // contain quotes, which would mislead a search for the closing one.
  const std::string echo = "; last read: '" + error.last_token + "'";
  if (const auto at = message.find(echo); at != std::string::npos) message.erase(at, echo.size());
  return message;
}

std::string syntax_error_at(std::string_view text, const ErrorRecorder& error) {
  // The 0-based offset of the byte at which the parser stopped.
  const std::size_t offset = std::min(error.position == 0 ? 0 : error.position - 1, text.size());
  const std::string_view before = text.substr(0, offset);
  const std::size_t line = 1 + static_cast<std::size_t>(std::ranges::count(before, '\n'));
  const std::size_t last_newline = before.rfind('\n');
  const std::size_t column = last_newline == std::string_view::npos ? offset + 1 : offset - last_newline;
  return fmt::format("{} at line {} column {}", short_message(error), line, column);
}

// Runs only on texts known to be invalid.
std::string describe_failure(std::string_view text) {
  ErrorRecorder error;
  json::sax_parse(text.begin(), text.end(), &error);
  if (!error.failed) return "invalid JSON at line 1 column 1";  // not expected to happen
  return syntax_error_at(text, error);
}

}  // namespace

std::expected<json, std::string> parse_json(std::string_view text) {
  json value = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  // With exceptions off, a failed parse comes back as a discarded value, which must be caught here
  // before a caller can use it.
  if (value.is_discarded()) return std::unexpected(describe_failure(text));
  return value;
}

std::optional<std::string> json_syntax_error(std::string_view text) {
  if (json::accept(text.begin(), text.end())) return std::nullopt;
  return describe_failure(text);
}

std::string json_error_message(const std::exception& error) {
  std::string_view text = error.what();
  if (text.starts_with("[json.exception.")) {
    if (const auto end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

std::string dump_json(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace quarnel::support
