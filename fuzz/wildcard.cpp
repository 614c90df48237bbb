// Window and webview label globs against labels.
//
// Input: the pattern on the first line, the label after it.

#include "support/wildcard.hpp"

#include <string>

#include "fuzz_input.hpp"

using namespace quarnel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const std::string_view pattern = input.line();
  const std::string_view text = input.rest();
  const bool matched = support::wildcard_match(pattern, text);
  // A star on either side can only widen the match.
  if (matched) {
    QUARNEL_FUZZ_CHECK(support::wildcard_match("*" + std::string(pattern), text));
    QUARNEL_FUZZ_CHECK(support::wildcard_match(std::string(pattern) + "*", text));
  }
  // Text without a special character matches itself and nothing longer.
  if (text.find_first_of("*?[") == std::string_view::npos) {
    QUARNEL_FUZZ_CHECK(support::wildcard_match(text, text));
    QUARNEL_FUZZ_CHECK(!support::wildcard_match(text, std::string(text) + "x"));
  }
  QUARNEL_FUZZ_CHECK(support::wildcard_match("*", text));
  return 0;
}
