/*
 * Looks up headers by a linear scan and checks header text byte by byte, keeping no state between
 * calls. The range tests convert each char to unsigned char first, because where char is signed,
 * bytes from 0x80 up would be negative and fail them.
 */
#include "support/http_header.hpp"

#include <algorithm>

#include "support/ascii.hpp"

namespace quarnel::support {
namespace {

bool is_tchar(unsigned char c) {
  if (is_ascii_alphanumeric(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

const std::string* find_header(const Headers& headers, std::string_view name) {
  const auto it =
      std::ranges::find_if(headers, [&](const Header& h) { return ascii_iequals(h.first, name); });
  // The pointer leads into headers, so it dangles once that vector is destroyed or reallocates.
  return it == headers.end() ? nullptr : &it->second;
}

bool is_visible_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c >= 0x20 && c < 0x7F) || c == '\t';
  });
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (!is_ascii_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps value within 32 bits before the next multiplication, so the
    // 64-bit sum cannot wrap however long the text: 4294967295 passes, 4294967296 fails at its
    // last digit.
    if (value > 0xFFFF'FFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

bool is_header_name(std::string_view name) {
  return !name.empty() &&
         std::ranges::all_of(name, [](char c) { return is_tchar(static_cast<unsigned char>(c)); });
}

bool is_header_value(std::string_view value) {
  return std::ranges::all_of(value, [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c >= 0x20 && c != 0x7F) || c == '\t';
  });
}

}  // namespace quarnel::support
