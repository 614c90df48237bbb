#include "support/z85.hpp"

#include <array>

namespace quarnel::support {
namespace {

constexpr std::string_view kAlphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
static_assert(kAlphabet.size() == 85);

// Maps a character to its digit value, or -1 for characters outside the alphabet.
constexpr std::array<int, 256> kDigits = [] {
  std::array<int, 256> digits{};
  digits.fill(-1);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i)
    digits[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
  return digits;
}();

}  // namespace

std::optional<std::string> z85_encode(std::span<const std::uint8_t> data) {
  if (data.size() % 4 != 0) return std::nullopt;
  std::string out(data.size() / 4 * 5, '\0');
  for (std::size_t in = 0, o = 0; in < data.size(); in += 4, o += 5) {
    // Each group is a big-endian 32-bit number written as 5 base-85 digits,
    // most significant first.
    std::uint32_t value = std::uint32_t{data[in]} << 24 | std::uint32_t{data[in + 1]} << 16 |
                          std::uint32_t{data[in + 2]} << 8 | std::uint32_t{data[in + 3]};
    for (int d = 4; d >= 0; --d, value /= 85) out[o + d] = kAlphabet[value % 85];
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> z85_decode(std::string_view text) {
  if (text.size() % 5 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 5 * 4);
  for (std::size_t i = 0; i < text.size(); i += 5) {
    // Five digits reach 85^5 - 1, above 2^32 - 1, so the sum is kept in 64
    // bits and groups that do not fit in 4 bytes are refused rather than
    // silently truncated.
    std::uint64_t value = 0;
    for (std::size_t d = 0; d < 5; ++d) {
      const int digit = kDigits[static_cast<unsigned char>(text[i + d])];
      if (digit < 0) return std::nullopt;
      value = value * 85 + static_cast<std::uint64_t>(digit);
    }
    if (value > 0xFFFFFFFFu) return std::nullopt;
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
  return out;
}

}  // namespace quarnel::support
