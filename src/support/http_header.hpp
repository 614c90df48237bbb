// HTTP header fields as the program hands them between the engine, the bridge
// transports and commands: name/value pairs in the order they came, found by name
// without regard to ASCII case.
#pragma once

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

}  // namespace quarnel::support
