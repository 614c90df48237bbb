// ASCII character classes and case mapping, as the web's standards use them ("ASCII
// alpha", "ASCII lowercase", "ASCII case-insensitive").
//
// <cctype> is no substitute: its answers depend on the C locale, which the toolkit
// sets from the desktop session, and there they change. Under tr_TR.UTF-8
// std::tolower('I') is 'I' (the lowercase of I is the dotless i, which is not one
// byte); under a single-byte locale letters from 0x80 up are letters and have cases.
// Here only the 128 ASCII values belong to a class or have a case: any other value,
// a byte from 0x80 up (whether char is signed or not) or a code point beyond ASCII,
// belongs to none and maps to itself, so UTF-8 text is never altered.
#pragma once

#include <string>
#include <string_view>

namespace quarnel::support {

// The classes take char, unsigned char, int and char32_t values alike.
constexpr bool is_ascii_upper_alpha(char32_t c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_ascii_lower_alpha(char32_t c) { return c >= 'a' && c <= 'z'; }
constexpr bool is_ascii_alpha(char32_t c) { return is_ascii_upper_alpha(c) || is_ascii_lower_alpha(c); }
constexpr bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alphanumeric(char32_t c) { return is_ascii_alpha(c) || is_ascii_digit(c); }

// The value of an ASCII hex digit (either case), or -1 for anything else.
constexpr int ascii_hex_digit_value(char32_t c) {
  if (is_ascii_digit(c)) return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}
constexpr bool is_ascii_hex_digit(char32_t c) { return ascii_hex_digit_value(c) >= 0; }

constexpr char to_ascii_lower(char c) {
  return is_ascii_upper_alpha(c) ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char to_ascii_upper(char c) {
  return is_ascii_lower_alpha(c) ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr std::string to_ascii_lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = to_ascii_lower(c);
  return out;
}

// Equal once both are ASCII-lowercased.
constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (to_ascii_lower(a[i]) != to_ascii_lower(b[i])) return false;
  return true;
}

}  // namespace quarnel::support
