#include "bridge/invoke_key.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "support/panic.hpp"
#include "support/z85.hpp"

namespace quarnel::bridge {

std::expected<std::string, std::string> generate_invoke_key() {
  return generate_invoke_key([](void* buffer, std::size_t length) { return ::getentropy(buffer, length); });
}

std::expected<std::string, std::string> generate_invoke_key(const EntropySource& source) {
  std::array<std::uint8_t, 16> bytes{};
  errno = 0;
  if (source(bytes.data(), bytes.size()) != 0) {
    return std::unexpected(
        fmt::format("failed to read the operating system's random source: {}", std::strerror(errno)));
  }
  // 16 is a whole number of 4-byte groups, so encoding cannot fail.
  auto key = support::z85_encode(bytes);
  std::ranges::fill(bytes, 0);
  if (!key) panic("16 bytes did not encode as Z85");
  return std::move(*key);
}

bool invoke_keys_equal(std::string_view presented, std::string_view expected) {
  // Walk the expected key's full length whatever the presented one holds; the
  // length itself is no secret (every key has 20 characters).
  unsigned char diff = presented.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const unsigned char p = i < presented.size() ? static_cast<unsigned char>(presented[i]) : 0;
    diff |= static_cast<unsigned char>(p ^ static_cast<unsigned char>(expected[i]));
  }
  return diff == 0;
}

}  // namespace quarnel::bridge
