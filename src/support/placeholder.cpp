/*
 * Replaces placeholders by tracking where each one occurs next and repeatedly taking the earliest,
 * copying the text in between unchanged. The form with fixed values runs on the one that asks a
 * callback.
 */
#include "support/placeholder.hpp"

#include <vector>

namespace quarnel::support {

std::expected<std::string, std::string> fill_placeholders(std::string_view text,
                                                          std::span<const std::string_view> placeholders,
                                                          const PlaceholderValue& value) {
  constexpr auto npos = std::string_view::npos;
  // The next occurrence of each placeholder at or after the position; looked
  // for again only once the position has passed it.
  std::vector<std::size_t> next(placeholders.size());
  // An empty placeholder would match without moving the position on, so the loop would not end.
  // npos is never below the position, so such an entry is not searched for again.
  for (std::size_t i = 0; i < placeholders.size(); ++i)
    next[i] = placeholders[i].empty() ? npos : text.find(placeholders[i]);
  std::string out;
  out.reserve(text.size());
  std::size_t position = 0;
  for (;;) {
    std::size_t best = placeholders.size();
    for (std::size_t i = 0; i < placeholders.size(); ++i) {
      if (next[i] < position) next[i] = text.find(placeholders[i], position);
      if (next[i] == npos) continue;
      // With "ab" and "abc" both found at 0, "abc" wins and the position moves to 3; the stale 0
      // of "ab" is then searched anew from there. Identical placeholders go to the lower index.
      if (best == placeholders.size() || next[i] < next[best] ||
          (next[i] == next[best] && placeholders[i].size() > placeholders[best].size()))
        best = i;
    }
    if (best == placeholders.size()) break;
    const std::size_t at = next[best];
    auto filled = value(best, text.substr(at));
    // An error discards the output built so far.
    if (!filled) return std::unexpected(std::move(filled.error()));
    out.append(text.substr(position, at - position)).append(*filled);
    position = at + placeholders[best].size();
  }
  out.append(text.substr(position));
  return out;
}

std::string fill_placeholders(std::string_view text, std::span<const Placeholder> values) {
  std::vector<std::string_view> placeholders;
  placeholders.reserve(values.size());
  for (const auto& v : values) placeholders.push_back(v.placeholder);
  // The values are fixed, so the filling cannot fail.
  return *fill_placeholders(
      text, placeholders,
      [&](std::size_t index, std::string_view) -> std::expected<std::string, std::string> {
        // The views were collected in the order of `values`, so one index serves both.
        return std::string(values[index].value);
      });
}

}  // namespace quarnel::support
