// The capability file reader. The file is the developer's, read at build
// time, but its patterns and globs are later matched against whatever a page
// presents, so a set that reads must also answer every question.
//
// Input: the file text.

#include "context/capability_file.hpp"

#include "fuzz_input.hpp"
#include "support/url.hpp"

using namespace quarnel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto set = context::read_capability_file(text);
  if (!set) return 0;
  static const auto remote = *support::Url::parse("https://app.quarnel.pro/index.html?x#y");
  const context::Origin origins[] = {{.local = true, .url = {}}, {.local = false, .url = remote}};
  for (const auto& [key, entries] : set->allowed) {
    for (const auto& origin : origins) {
      (void)set->resolve_access(key, "main", "main", origin);
      (void)set->resolve_access_detached(key, "main", origin);
    }
  }
  return 0;
}
