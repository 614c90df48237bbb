#include "support/percent_encoding.hpp"

#include <array>

namespace quarnel::support {
namespace {

// One bit per encode set for each ASCII byte. The sets nest, so each is built from the
// one it extends; bytes >= 0x80 are in every set and are handled before the lookup.
constexpr std::array<uint8_t, 128> build_encode_table() {
  std::array<uint8_t, 128> table{};
  auto add = [&table](EncodeSet set, std::string_view chars) {
    for (char c : chars) table[static_cast<unsigned char>(c)] |= 1u << static_cast<int>(set);
  };
  auto extend = [&table](EncodeSet set, EncodeSet from) {
    for (auto& bits : table)
      if (bits & (1u << static_cast<int>(from))) bits |= 1u << static_cast<int>(set);
  };
  for (int c = 0; c < 0x20; ++c) table[c] |= 1u << static_cast<int>(EncodeSet::C0Control);
  table[0x7F] |= 1u << static_cast<int>(EncodeSet::C0Control);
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

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the UTF-8 sequence at `i` and whether it is well-formed. For an ill-formed
// sequence the length covers the lead byte and the continuation bytes that were still
// acceptable, which is exactly what one U+FFFD replaces in the Encoding Standard.
struct Utf8Step {
  size_t length;
  bool valid;
};

Utf8Step next_utf8(std::string_view s, size_t i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  if (lead < 0x80) return {1, true};
  int needed = 0;
  unsigned char lower = 0x80, upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;  // keeps surrogates out
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;
  } else {
    return {1, false};
  }
  size_t j = i + 1;
  for (int seen = 0; seen < needed; ++seen, ++j) {
    if (j >= s.size()) return {j - i, false};
    const auto b = static_cast<unsigned char>(s[j]);
    if (b < lower || b > upper) return {j - i, false};
    lower = 0x80;
    upper = 0xBF;
  }
  return {j - i, true};
}

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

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
    if (input[i] == '%' && i + 2 < input.size()) {
      const int hi = hex_value(input[i + 1]);
      const int lo = hi < 0 ? -1 : hex_value(input[i + 2]);
      if (lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += input[i];
  }
  return out;
}

bool is_valid_utf8(std::string_view input) {
  for (size_t i = 0; i < input.size();) {
    // ASCII runs are the common case; skip them without the full decoder.
    if (static_cast<unsigned char>(input[i]) < 0x80) {
      ++i;
      continue;
    }
    const Utf8Step step = next_utf8(input, i);
    if (!step.valid) return false;
    i += step.length;
  }
  return true;
}

std::string to_valid_utf8(std::string_view input) {
  std::string out;
  out.reserve(input.size() + 8);
  for (size_t i = 0; i < input.size();) {
    const Utf8Step step = next_utf8(input, i);
    if (step.valid)
      out.append(input.substr(i, step.length));
    else
      out.append(kReplacementCharacter);
    i += step.length;
  }
  return out;
}

}  // namespace quarnel::support
