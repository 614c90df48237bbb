#include "support/mime.hpp"

#include <algorithm>

#include "support/ascii.hpp"

namespace quarnel::support {
namespace {

bool is_http_whitespace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

bool is_token_char(char c) {
  if (is_ascii_alphanumeric(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Tab, printable ASCII and every byte from 0x80 up: what a quoted string may carry.
bool is_quoted_string_char(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b == '\t' || (b >= 0x20 && b <= 0x7E) || b >= 0x80;
}

bool is_token(std::string_view s) { return !s.empty() && std::ranges::all_of(s, is_token_char); }

std::string_view trim_trailing_whitespace(std::string_view s) {
  while (!s.empty() && is_http_whitespace(s.back())) s.remove_suffix(1);
  return s;
}

// A cursor over the input with the two primitives the algorithm is built from.
struct Cursor {
  std::string_view input;
  std::size_t pos = 0;

  bool at_end() const { return pos >= input.size(); }
  char peek() const { return input[pos]; }

  // Takes characters while `keep` holds and returns them.
  template <typename Pred>
  std::string_view take_while(Pred keep) {
    const std::size_t start = pos;
    while (!at_end() && keep(peek())) ++pos;
    return input.substr(start, pos - start);
  }

  std::string_view take_until(char stop1, char stop2 = '\0') {
    return take_while([=](char c) { return c != stop1 && (stop2 == '\0' || c != stop2); });
  }

  // Reads a quoted string starting at the opening '"' and returns its value:
  // a backslash makes the next character literal, and a missing closing
  // quote simply ends the value at the end of input.
  std::string take_quoted_string() {
    std::string value;
    ++pos;  // the opening quote
    while (true) {
      value += take_until('"', '\\');
      if (at_end()) break;
      const char quote_or_backslash = input[pos++];
      if (quote_or_backslash == '"') break;
      if (at_end()) {
        value += '\\';  // a trailing backslash stands for itself
        break;
      }
      value += input[pos++];
    }
    return value;
  }
};

}  // namespace

std::optional<MimeType> parse_mime_type(std::string_view input) {
  while (!input.empty() && is_http_whitespace(input.front())) input.remove_prefix(1);
  input = trim_trailing_whitespace(input);
  Cursor in{input};

  const std::string_view type = in.take_until('/');
  if (!is_token(type) || in.at_end()) return std::nullopt;
  ++in.pos;  // the '/'
  const std::string_view subtype = trim_trailing_whitespace(in.take_until(';'));
  if (!is_token(subtype)) return std::nullopt;

  MimeType mime{to_ascii_lowercase(type), to_ascii_lowercase(subtype), {}};

  // Each round starts on a ';'. Parameters that do not fit are dropped one by
  // one, so a single bad parameter never costs the whole type.
  while (!in.at_end()) {
    ++in.pos;  // the ';'
    in.take_while(is_http_whitespace);
    const std::string name = to_ascii_lowercase(in.take_until(';', '='));
    if (!in.at_end()) {
      if (in.peek() == ';') continue;  // a name without '=' has no value
      ++in.pos;                        // the '='
    }
    if (in.at_end()) break;

    std::string value;
    if (in.peek() == '"') {
      value = in.take_quoted_string();
      in.take_until(';');  // anything after the closing quote is ignored
    } else {
      value = std::string(trim_trailing_whitespace(in.take_until(';')));
      if (value.empty()) continue;
    }

    // The first occurrence of a name wins, as a later duplicate could
    // otherwise change the meaning of a type that was already checked.
    if (is_token(name) && std::ranges::all_of(value, is_quoted_string_char) && !mime.parameter(name))
      mime.parameters.emplace_back(name, std::move(value));
  }
  return mime;
}

std::string MimeType::essence() const { return type + '/' + subtype; }

std::string MimeType::serialize() const {
  std::string out = essence();
  for (const auto& [name, value] : parameters) {
    out += ';';
    out += name;
    out += '=';
    if (is_token(value)) {
      out += value;
      continue;
    }
    // Empty values and values with non-token characters need quoting; the
    // quote and the backslash are the only characters that need escaping.
    out += '"';
    for (const char c : value) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out;
}

std::optional<std::string_view> MimeType::parameter(std::string_view name) const {
  const auto it =
      std::ranges::find(parameters, name, [](const auto& p) { return std::string_view(p.first); });
  if (it == parameters.end()) return std::nullopt;
  return it->second;
}

}  // namespace quarnel::support
