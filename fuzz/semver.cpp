// Semantic versions: parsing, the canonical text and precedence.
//
// Input: two versions, one a line.

#include "support/semver.hpp"

#include <compare>

#include "fuzz_input.hpp"

using namespace quarnel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const auto a = support::parse_semver(input.line());
  const auto b = support::parse_semver(input.rest());
  for (const auto* v : {&a, &b}) {
    if (!*v) continue;
    const auto again = support::parse_semver(to_string(**v));
    QUARNEL_FUZZ_CHECK(again && *again == **v);
    QUARNEL_FUZZ_CHECK((**v <=> **v) == std::weak_ordering::equivalent);
  }
  if (a && b) {
    // Precedence is antisymmetric, and equal versions are equivalent.
    QUARNEL_FUZZ_CHECK((*a <=> *b) == (0 <=> (*b <=> *a)));
    if (*a == *b) QUARNEL_FUZZ_CHECK((*a <=> *b) == std::weak_ordering::equivalent);
  }
  return 0;
}
