// A Content-Type as the page sends it on the `ipc` scheme.

#include "support/mime.hpp"

#include "fuzz_input.hpp"

using namespace quarnel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto type = support::parse_mime_type(text);
  if (!type) return 0;
  QUARNEL_FUZZ_CHECK(!type->type.empty() && !type->subtype.empty());
  // The canonical text reads back as the same type.
  const auto again = support::parse_mime_type(type->serialize());
  QUARNEL_FUZZ_CHECK(again == type);
  QUARNEL_FUZZ_CHECK(again->serialize() == type->serialize());
  return 0;
}
