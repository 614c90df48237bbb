// Z85 text decoded (and bytes encoded); the encoding is one to one, so each
// direction gives the other's input back.

#include "support/z85.hpp"

#include <algorithm>
#include <span>

#include "fuzz_input.hpp"

using namespace quarnel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto bytes = support::z85_decode(text)) {
    QUARNEL_FUZZ_CHECK(bytes->size() == size / 5 * 4);
    QUARNEL_FUZZ_CHECK(support::z85_encode(*bytes) == text);
  }
  const std::span<const std::uint8_t> whole(data, size - size % 4);
  const auto encoded = support::z85_encode(whole);
  QUARNEL_FUZZ_CHECK(encoded.has_value());
  const auto decoded = support::z85_decode(*encoded);
  QUARNEL_FUZZ_CHECK(decoded && std::ranges::equal(*decoded, whole));
  return 0;
}
