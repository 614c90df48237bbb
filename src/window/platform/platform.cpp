#include "window/platform/platform.hpp"

#include <algorithm>

namespace quarnel::platform {

const std::string* SchemeRequest::header(std::string_view name) const {
  // Header names are ASCII and compared without regard to case.
  const auto same = [&](const std::string& candidate) {
    return std::ranges::equal(candidate, name, [](char a, char b) {
      const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
      return lower(a) == lower(b);
    });
  };
  const auto it = std::ranges::find_if(headers, [&](const Header& h) { return same(h.first); });
  return it == headers.end() ? nullptr : &it->second;
}

}  // namespace quarnel::platform
