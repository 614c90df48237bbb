/*
 * Checks a label one code point at a time and rejects it at the first one not allowed.
 */
#include "window/label.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace quarnel::window {

bool is_valid_label(std::string_view label) {
  if (label.empty()) return false;
  const auto* s = reinterpret_cast<const uint8_t*>(label.data());
  const int32_t length = static_cast<int32_t>(label.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;  // not UTF-8
    if (c == '-' || c == '/' || c == ':' || c == '_') continue;
    // The mask covers every Unicode number category, so `²` passes as well as `7`.
    const bool numeric = U_GET_GC_MASK(c) & U_GC_N_MASK;
    if (!numeric && !u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return false;
  }
  return true;
}

}  // namespace quarnel::window
