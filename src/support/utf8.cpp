#include "support/utf8.hpp"

#include <unicode/utf8.h>

#include <cstdint>

namespace quarnel::support {

// ICU's U8_NEXT stops at the first byte that cannot continue the sequence and leaves
// the index just past the bytes it accepted: exactly the maximal subpart that the
// Encoding Standard replaces with one U+FFFD (tests/support/utf8_test.cpp holds the
// standard's examples). The macro takes any integer index type, so sizes are not
// narrowed to int32_t.
Utf8Step next_utf8(std::string_view text, std::size_t pos) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t length = text.size();
  std::size_t end = pos;
  UChar32 c;
  U8_NEXT(bytes, end, length, c);
  if (c < 0) return {kReplacementCharacter, end - pos, false};
  return {static_cast<char32_t>(c), end - pos, true};
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // ASCII runs are the common case; skip them without the full decoder.
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const Utf8Step step = next_utf8(text, i);
    if (!step.valid) return false;
    i += step.length;
  }
  return true;
}

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Step step = next_utf8(text, i);
    if (step.valid)
      out.append(text.substr(i, step.length));
    else
      append_utf8(out, kReplacementCharacter);
    i += step.length;
  }
  return out;
}

std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Step step = next_utf8(text, i);
    out.push_back(step.code_point);
    i += step.length;
  }
  return out;
}

void append_utf8(std::string& out, char32_t code_point) {
  char bytes[U8_MAX_LENGTH];
  std::size_t length = 0;
  bool error = false;
  U8_APPEND(bytes, length, U8_MAX_LENGTH, code_point, error);
  if (error) {
    length = 0;
    U8_APPEND_UNSAFE(bytes, length, kReplacementCharacter);
  }
  out.append(bytes, length);
}

std::string encode_utf8(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (const char32_t c : code_points) append_utf8(out, c);
  return out;
}

}  // namespace quarnel::support
