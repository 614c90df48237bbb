#include "support/semver.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>
#include <utility>

#include "support/ascii.hpp"

namespace quarnel::support {
namespace {

bool is_identifier_char(char c) { return is_ascii_alphanumeric(c) || c == '-'; }

bool all_digits(std::string_view s) { return std::ranges::all_of(s, is_ascii_digit); }

// Splits at every `sep`, keeping empty pieces so that "1..2" or "rc." can be
// reported instead of silently collapsed.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = s.find(sep, start);
    parts.push_back(s.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// A numeric part: digits only, "0" or no leading zero, and it must fit in 64 bits.
// `what` names the part for the error message.
std::expected<std::uint64_t, std::string> parse_number(std::string_view s, std::string_view what) {
  if (s.empty()) return std::unexpected(std::string(what) + " is empty");
  if (!all_digits(s))
    return std::unexpected(std::string(what) + " \"" + std::string(s) + "\" is not a number");
  if (s.size() > 1 && s.front() == '0')
    return std::unexpected(std::string(what) + " \"" + std::string(s) + "\" has a leading zero");
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size())
    return std::unexpected(std::string(what) + " \"" + std::string(s) + "\" is too large");
  return value;
}

// Checks the shared identifier rule: non-empty and only [0-9A-Za-z-].
std::expected<void, std::string> check_identifier(std::string_view s, std::string_view what) {
  if (s.empty()) return std::unexpected(std::string(what) + " has an empty identifier");
  if (!std::ranges::all_of(s, is_identifier_char))
    return std::unexpected(std::string(what) + " identifier \"" + std::string(s) +
                           "\" contains a character other than [0-9A-Za-z-]");
  return {};
}

std::expected<SemVer, std::string> parse(std::string_view text) {
  SemVer v;

  // Build metadata starts at the first '+'; the pre-release at the first '-'
  // before it (the core "x.y.z" never contains '-', identifiers may).
  std::string_view rest = text;
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    for (const auto id : split(rest.substr(plus + 1), '.')) {
      if (auto ok = check_identifier(id, "build metadata"); !ok) return std::unexpected(ok.error());
      v.build.emplace_back(id);
    }
    rest = rest.substr(0, plus);
  }
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    for (const auto id : split(rest.substr(dash + 1), '.')) {
      if (auto ok = check_identifier(id, "pre-release"); !ok) return std::unexpected(ok.error());
      if (all_digits(id)) {
        auto n = parse_number(id, "numeric pre-release identifier");
        if (!n) return std::unexpected(n.error());
        v.pre.emplace_back(*n);
      } else {
        v.pre.emplace_back(std::string(id));
      }
    }
    rest = rest.substr(0, dash);
  }

  const auto core = split(rest, '.');
  if (core.size() != 3) return std::unexpected("expected MAJOR.MINOR.PATCH");
  std::uint64_t* const fields[] = {&v.major, &v.minor, &v.patch};
  constexpr std::string_view names[] = {"major version", "minor version", "patch version"};
  for (std::size_t i = 0; i < 3; ++i) {
    auto n = parse_number(core[i], names[i]);
    if (!n) return std::unexpected(n.error());
    *fields[i] = *n;
  }
  return v;
}

}  // namespace

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
  auto result = parse(text);
  if (!result) return std::unexpected("invalid version \"" + std::string(text) + "\": " + result.error());
  return result;
}

std::weak_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
  // A version without pre-release identifiers ranks above any pre-release of
  // the same core version, the opposite of what comparing the lists would say.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() <=> b.pre.empty();
  // Element-wise, then the shorter list first when all shared elements are equal.
  return std::lexicographical_compare_three_way(a.pre.begin(), a.pre.end(), b.pre.begin(), b.pre.end());
}

std::string to_string(const SemVer& version) {
  std::string out = std::to_string(version.major) + '.' + std::to_string(version.minor) + '.' +
                    std::to_string(version.patch);
  char sep = '-';
  for (const auto& id : version.pre) {
    out += std::exchange(sep, '.');
    if (const auto* n = std::get_if<std::uint64_t>(&id))
      out += std::to_string(*n);
    else
      out += std::get<std::string>(id);
  }
  sep = '+';
  for (const auto& id : version.build) {
    out += std::exchange(sep, '.');
    out += id;
  }
  return out;
}

}  // namespace quarnel::support
