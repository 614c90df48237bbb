#pragma once
// The per-launch invoke key: proof that an invocation comes from a page that
// received the bridge scripts. It is written into those scripts and compared
// by the dispatcher; it is never logged.

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace quarnel::bridge {

// A random source with getentropy's contract: fills the buffer and returns 0,
// or returns -1 with errno set.
using EntropySource = std::function<int(void* buffer, std::size_t length)>;

// 16 bytes from the operating system's random source, Z85-encoded into 20
// printable characters (no quote or backslash, so the key fits a header value
// and a script string). Fails with a message when the source fails.
std::expected<std::string, std::string> generate_invoke_key();
std::expected<std::string, std::string> generate_invoke_key(const EntropySource& source);

// Compares a presented key with the process key in time that does not depend on
// where they first differ, so a page cannot guess the key byte by byte.
bool invoke_keys_equal(std::string_view presented, std::string_view expected);

}  // namespace quarnel::bridge
