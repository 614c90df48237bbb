#pragma once
// Placeholders in a text: marked places (`__MESSAGE__`, `__TEMPLATE_name__`)
// that are filled with values before the text is served. One rule holds for
// every text the program fills: every occurrence is filled, in one pass from
// left to right, and what is put in is never scanned again, so a value that
// happens to look like a placeholder stays as it is.

#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace quarnel::support {

// What goes in place of one occurrence of `placeholders[index]`, asked anew
// for each occurrence (so each may get a value of its own); `rest` is the text
// from that occurrence on. An error stops the filling and is returned.
using PlaceholderValue =
    std::function<std::expected<std::string, std::string>(std::size_t index, std::string_view rest)>;

// Where two placeholders occur at the same place, the longer one is filled.
std::expected<std::string, std::string> fill_placeholders(std::string_view text,
                                                          std::span<const std::string_view> placeholders,
                                                          const PlaceholderValue& value);

struct Placeholder {
  std::string_view placeholder;
  std::string_view value;
};

// The same with one fixed value for each placeholder.
std::string fill_placeholders(std::string_view text, std::span<const Placeholder> values);

}  // namespace quarnel::support
