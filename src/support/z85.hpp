#pragma once

// Z85, the printable 85-character encoding of ZeroMQ RFC 32. Every 4 bytes
// become 5 characters; there is no padding, so the encoder only takes whole
// 4-byte groups and the decoder only whole 5-character groups.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::support {

// Encodes `data`; nothing when its length is not a multiple of 4.
std::optional<std::string> z85_encode(std::span<const std::uint8_t> data);

// Decodes `text`; nothing when its length is not a multiple of 5, when it holds
// a character outside the Z85 alphabet, or when a group's value exceeds 32 bits.
std::optional<std::vector<std::uint8_t>> z85_decode(std::string_view text);

}  // namespace quarnel::support
