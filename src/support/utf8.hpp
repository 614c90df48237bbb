// UTF-8 decoding and encoding for the whole program, with one rule for ill-formed
// input: each maximal subpart of an ill-formed sequence (the lead byte and as many of
// its continuation bytes as could still have been valid, or else a single byte)
// stands for one U+FFFD. That is what the WHATWG Encoding Standard's UTF-8 decoder
// does, so every component reads bytes the way a browser reading the same bytes would.
//
// Well-formed means: no overlong forms, no encoded surrogates (U+D800 to U+DFFF), and
// nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarnel::support {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// One decoded code point, or one ill-formed subpart.
struct Utf8Step {
  char32_t code_point;  // kReplacementCharacter when !valid
  std::size_t length;   // bytes taken, at least 1
  bool valid;           // false for an ill-formed subpart
};

// Decodes at byte `pos`, which must be less than text.size(). For walking text one
// code point at a time; `pos += step.length` moves to the next one.
Utf8Step next_utf8(std::string_view text, std::size_t pos);

// True when the text is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// The text with each ill-formed subpart replaced by U+FFFD. Well-formed text comes
// back unchanged.
std::string to_valid_utf8(std::string_view text);

// The code points of the text, ill-formed subparts as U+FFFD.
std::u32string decode_utf8(std::string_view text);

// Appends the UTF-8 form of a code point. A value that is not a Unicode scalar value
// (a surrogate, or above U+10FFFF) has no UTF-8 form and is appended as U+FFFD.
void append_utf8(std::string& out, char32_t code_point);

// The UTF-8 form of the code points, under append_utf8's rule.
std::string encode_utf8(std::u32string_view code_points);

}  // namespace quarnel::support
