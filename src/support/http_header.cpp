#include "support/http_header.hpp"

#include <algorithm>

namespace quarnel::support {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

const std::string* find_header(const Headers& headers, std::string_view name) {
  const auto it = std::ranges::find_if(headers, [&](const Header& h) {
    return std::ranges::equal(h.first, name, [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
  });
  return it == headers.end() ? nullptr : &it->second;
}

}  // namespace quarnel::support
