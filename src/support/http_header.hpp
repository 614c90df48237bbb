// HTTP header fields as the program hands them between the engine, the bridge
// transports and commands: name/value pairs in the order they came, found by name
// without regard to ASCII case, and the checks header text has to pass.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarnel::support {

using Header = std::pair<std::string, std::string>;  // name, value
using Headers = std::vector<Header>;

// The value of the first header of that name, nullptr if there is none. Names are
// compared ASCII case-insensitively (HTTP field names are ASCII tokens); other bytes
// must be equal.
const std::string* find_header(const Headers& headers, std::string_view name);

// True when every byte is visible ASCII (0x20 to 0x7E) or a tab: the bytes a
// header value may hold to be read as a string.
bool is_visible_ascii(std::string_view text);

// A decimal 32-bit unsigned number: digits only, one leading '+' accepted,
// leading zeros accepted; empty, a sign alone, '-', any other byte and
// overflow are rejected.
std::optional<std::uint32_t> parse_u32(std::string_view text);

// An HTTP header field name: a non-empty token (RFC 9110 tchar).
bool is_header_name(std::string_view name);
// An HTTP header field value: no control character other than tab (bytes
// 0x00 to 0x1F except 0x09, and 0x7F); bytes 0x80 and above are allowed.
bool is_header_value(std::string_view value);

}  // namespace quarnel::support
