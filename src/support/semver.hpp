#pragma once

// Semantic versions as defined by Semantic Versioning 2.0.0 (https://semver.org).
// The parser is strict: no leading "v", no surrounding whitespace, no missing
// components, because a version that only "looks right" would compare wrongly.

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quarnel::support {

// A pre-release identifier is either numeric or alphanumeric. Keeping the
// number as a number (and the alternatives in this order) lets the variant's
// own ordering express the precedence rule: numeric identifiers compare
// numerically and always sort before alphanumeric ones, which compare in
// ASCII order.
using Identifier = std::variant<std::uint64_t, std::string>;

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<Identifier> pre;
  std::vector<std::string> build;

  // Equality is exact (build metadata included), while ordering follows
  // precedence, which ignores build metadata. Versions that differ only in
  // build metadata are therefore equivalent but not equal, which is what a
  // weak ordering means.
  friend bool operator==(const SemVer&, const SemVer&) = default;
  friend std::weak_ordering operator<=>(const SemVer& a, const SemVer& b);
};

// Parses a complete version string such as "1.2.3-rc.1+build.5". On failure the
// error names the input and the rule it breaks.
std::expected<SemVer, std::string> parse_semver(std::string_view text);

// The canonical text of a version; parse_semver(to_string(v)) == v.
std::string to_string(const SemVer& version);

}  // namespace quarnel::support
