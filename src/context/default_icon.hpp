#pragma once

// The window icon used when the configuration names none: the product mark at
// 32 x 32, compiled in so that a window always has an icon without reading a
// file at start-up.

#include <cstdint>
#include <span>

namespace quarnel::context {

inline constexpr unsigned kDefaultIconWidth = 32, kDefaultIconHeight = 32;

// kDefaultIconWidth * kDefaultIconHeight pixels, rows top to bottom, four bytes
// each: red, green, blue, alpha, straight (not premultiplied) alpha. The
// corners are transparent. The storage is static and lives for the program.
std::span<const std::uint8_t> default_icon_rgba();

}  // namespace quarnel::context
