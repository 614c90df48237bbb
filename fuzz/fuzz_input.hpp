#pragma once
// How the targets cut one fuzz input into the several values a parser takes:
// lines, so that a corpus file reads like the request it stands for and a
// reproducer can be written by hand. The last value takes the rest, newlines
// included.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace quarnel::fuzz {

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}

  bool empty() const { return rest_.empty(); }

  // Up to the next '\n' (not included); the rest when there is none.
  std::string_view line() {
    const auto end = rest_.find('\n');
    const std::string_view taken = rest_.substr(0, end);
    rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
    return taken;
  }

  std::string_view rest() {
    const std::string_view taken = rest_;
    rest_ = {};
    return taken;
  }

 private:
  std::string_view rest_;
};

// A broken invariant: stop the way a sanitizer does, so libFuzzer keeps the
// input, after saying which one.
[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
  std::abort();
}
#define QUARNEL_FUZZ_CHECK(condition) \
  ((condition) ? void(0) : ::quarnel::fuzz::fail(#condition " (" __FILE__ ")"))

}  // namespace quarnel::fuzz
