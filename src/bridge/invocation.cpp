/*
 * Scans the list in order and folds only ASCII letters, independent of the locale; the returned
 * pointer refers into the caller's list.
 */
#include "bridge/invocation.hpp"

#include <algorithm>

namespace quarnel::bridge {

const std::string* find_header(const Headers& headers, std::string_view name) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  const auto it = std::ranges::find_if(headers, [&](const auto& h) {
    return std::ranges::equal(h.first, name, [&](char a, char b) { return lower(a) == lower(b); });
  });
  return it == headers.end() ? nullptr : &it->second;
}

}  // namespace quarnel::bridge
