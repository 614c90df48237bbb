/*
 * Escapes text byte by byte and turns escapes back into bytes. A bitmask table computed at compile
 * time tells whether an ASCII byte needs escaping in a given set, and the string encoders consult
 * it after checking that the input is valid UTF-8. Decoding does not use the table and does not
 * check that its result is UTF-8.
 */
#include "support/percent_encoding.hpp"

#include <array>

#include "support/ascii.hpp"
#include "support/utf8.hpp"

namespace quarnel::support {
namespace {

// One bit per encode set for each ASCII byte. The sets nest, so each is built from the
// one it extends; bytes >= 0x80 are in every set and are handled before the lookup.
constexpr std::array<uint8_t, 128> build_encode_table() {
  std::array<uint8_t, 128> table{};
  auto add = [&table](EncodeSet set, std::string_view chars) {
    // The enumerator's value is the bit number, so the eight sets fill the uint8_t exactly; a
    // ninth would need a wider element.
    for (char c : chars) table[static_cast<unsigned char>(c)] |= 1u << static_cast<int>(set);
  };
  auto extend = [&table](EncodeSet set, EncodeSet from) {
    for (auto& bits : table)
      if (bits & (1u << static_cast<int>(from))) bits |= 1u << static_cast<int>(set);
  };
  for (int c = 0; c < 0x20; ++c) table[c] |= 1u << static_cast<int>(EncodeSet::C0Control);
  table[0x7F] |= 1u << static_cast<int>(EncodeSet::C0Control);
  // Order matters from here on: extend copies only the bits present at that moment, so a set must
  // be complete before another is built from it. '#', for example, is added to Query and reaches
  // Path only through the later extend.
  extend(EncodeSet::Fragment, EncodeSet::C0Control);
  add(EncodeSet::Fragment, " \"<>`");
  extend(EncodeSet::Query, EncodeSet::C0Control);
  add(EncodeSet::Query, " \"#<>");
  extend(EncodeSet::SpecialQuery, EncodeSet::Query);
  add(EncodeSet::SpecialQuery, "'");
  extend(EncodeSet::Path, EncodeSet::Query);
  add(EncodeSet::Path, "?^`{}");
  extend(EncodeSet::Userinfo, EncodeSet::Path);
  add(EncodeSet::Userinfo, "/:;=@[\\]|");
  extend(EncodeSet::Component, EncodeSet::Userinfo);
  add(EncodeSet::Component, "$%&+,");
  extend(EncodeSet::FormUrlencoded, EncodeSet::Component);
  add(EncodeSet::FormUrlencoded, "!'()~");
  return table;
}

constexpr auto kEncodeTable = build_encode_table();

}  // namespace

bool in_encode_set(unsigned char byte, EncodeSet set) {
  return byte >= 0x80 || (kEncodeTable[byte] & (1u << static_cast<int>(set))) != 0;
}

void percent_encode_byte(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[byte >> 4];
  out += kHex[byte & 0xF];
}

void utf8_percent_encode(std::string& out, std::string_view input, EncodeSet set, bool space_as_plus) {
  if (!is_valid_utf8(input)) {
    utf8_percent_encode(out, to_valid_utf8(input), set, space_as_plus);
    return;
  }
  for (char c : input) {
    const auto byte = static_cast<unsigned char>(c);
    // Tested before the set, because space belongs to every set except C0Control and would
    // otherwise come out as "%20".
    if (space_as_plus && byte == ' ')
      out += '+';
    else if (in_encode_set(byte, set))
      percent_encode_byte(out, byte);
    else
      out += c;
  }
}

std::string utf8_percent_encode(std::string_view input, EncodeSet set, bool space_as_plus) {
  std::string out;
  out.reserve(input.size());
  utf8_percent_encode(out, input, set, space_as_plus);
  return out;
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    // Both digits must lie inside the input, so the '%' of a final "%4" is copied as it is.
    if (input[i] == '%' && i + 2 < input.size()) {
      const int hi = ascii_hex_digit_value(input[i + 1]);
      const int lo = hi < 0 ? -1 : ascii_hex_digit_value(input[i + 2]);
      if (lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        // With the loop's own increment this passes all three characters. Decoded output is not
        // scanned again, so "%2541" gives "%41".
        i += 2;
        continue;
      }
    }
    out += input[i];
  }
  return out;
}

}  // namespace quarnel::support
