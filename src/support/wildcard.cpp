#include "support/wildcard.hpp"

#include <cstddef>
#include <optional>

#include "support/utf8.hpp"

namespace quarnel::support {
namespace {

// One decoded character and the number of bytes it took.
struct Char {
  char32_t value;
  std::size_t size;
};

// Values above U+10FFFF stand for undecodable bytes, one byte each, so that
// they stay distinct from every real code point and from one another.
constexpr char32_t kInvalidBase = 0x110000;

// Decodes the UTF-8 character at `pos` (which must be in range) with the shared
// decoder. Where it finds an ill-formed subpart, only the first byte is taken, as a
// value of its own rather than U+FFFD: matching must never treat two different byte
// strings as equal (a pattern "\xC3" must not match "\xC4", nor U+FFFD match any
// stray byte), so that a pattern fails closed.
Char decode(std::string_view s, std::size_t pos) {
  const Utf8Step step = next_utf8(s, pos);
  if (!step.valid) return {kInvalidBase + static_cast<unsigned char>(s[pos]), 1};
  return {step.code_point, step.length};
}

// The outcome of trying a bracket expression at some pattern position.
struct SetResult {
  bool matched;
  std::size_t end;  // pattern position just past the closing ']'
};

// Tries the bracket expression that starts with the '[' at `pos` against `c`.
// Returns nothing when the set has no closing ']', in which case the caller
// treats the '[' as an ordinary character.
std::optional<SetResult> match_set(std::string_view pattern, std::size_t pos, char32_t c) {
  std::size_t i = pos + 1;
  const bool negate = i < pattern.size() && pattern[i] == '!';
  if (negate) ++i;

  bool found = false;
  for (bool first = true; i < pattern.size(); first = false) {
    if (pattern[i] == ']' && !first) return SetResult{found != negate, i + 1};
    const Char lo = decode(pattern, i);
    i += lo.size;
    // A '-' followed by the closing ']' is literal, not the start of a range.
    if (i + 1 < pattern.size() && pattern[i] == '-' && pattern[i + 1] != ']') {
      const Char hi = decode(pattern, i + 1);
      i += 1 + hi.size;
      found = found || (lo.value <= c && c <= hi.value);
    } else {
      found = found || lo.value == c;
    }
  }
  return std::nullopt;
}

}  // namespace

// The classic greedy algorithm: walk pattern and text together; at a '*'
// remember where it was and how much text it has taken so far; on a mismatch
// let the most recent '*' take one more character and retry from just after
// it. Only the most recent star needs remembering, because anything a
// previous star could take instead can also be taken by the later one. That
// bounds the work by pattern length times text length, with no recursion.
bool wildcard_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0;
  std::optional<std::size_t> star_p;  // pattern position just after the last '*'
  std::size_t star_t = 0;             // text position that star is taking up to

  while (t < text.size()) {
    const Char c = decode(text, t);
    if (p < pattern.size()) {
      if (pattern[p] == '*') {
        star_p = ++p;
        star_t = t;
        continue;
      }
      if (pattern[p] == '?') {
        ++p, t += c.size;
        continue;
      }
      if (pattern[p] == '[') {
        if (const auto set = match_set(pattern, p, c.value)) {
          if (set->matched) {
            p = set->end, t += c.size;
            continue;
          }
        } else if (c.value == '[') {
          ++p, t += c.size;
          continue;
        }
      } else {
        const Char pc = decode(pattern, p);
        if (pc.value == c.value) {
          p += pc.size, t += c.size;
          continue;
        }
      }
    }
    // Mismatch or pattern exhausted with text left: backtrack to the last star.
    if (!star_p) return false;
    p = *star_p;
    star_t += decode(text, star_t).size;
    t = star_t;
  }
  // The text is used up; only stars may remain in the pattern.
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace quarnel::support
