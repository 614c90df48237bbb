/*
 * Turns URL text into a record of normalised parts and writes that record back as text. Parsing
 * first cleans the input, then walks it byte by byte through one state machine, which fills the
 * record's fields and hands host text to the IPv4, IPv6 and domain code. Setters such as set_host
 * re-enter the same machine at a chosen state, so they edit the existing record in place and stop
 * once their part is done. Fields hold text that is already percent-encoded, which lets the
 * serializer and getters simply join them. The scheme and its special flag must change together,
 * because the later states branch on that flag.
 */
#include "support/url.hpp"

#include <algorithm>
#include <array>

#include "support/ascii.hpp"
#include "support/idna.hpp"
#include "support/percent_encoding.hpp"
#include "support/utf8.hpp"

namespace quarnel::support {
namespace {

// Lies outside 0 to 255, so the end of input cannot be confused with a real byte, not even NUL.
constexpr int kEof = -1;

// Accepts both "C:" and the older spelling "C|". The path state rewrites the bar to a colon when
// it stores the segment.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

// The pair counts only if it forms a whole segment: "C|/x" and "C|" match, while "C|x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

// Percent-encoded dots count as dots, so "%2E" cannot slip into the stored path as an ordinary
// segment.
bool is_single_dot_segment(std::string_view s) { return s == "." || ascii_iequals(s, "%2e"); }

bool is_double_dot_segment(std::string_view s) {
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") || ascii_iequals(s, "%2e%2e");
}

// Expects a real byte. The cast would turn kEof into 0xFF, so callers rule out the end of input
// first.
void append_encoded(std::string& out, int c, EncodeSet set) {
  const auto byte = static_cast<unsigned char>(c);
  if (in_encode_set(byte, set))
    percent_encode_byte(out, byte);
  else
    out += static_cast<char>(byte);
}

bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

// Length of the run of bytes from `start` that the given encode set leaves alone and
// that are not `stop` bytes. States that copy such bytes unchanged append the whole run
// at once instead of byte by byte.
size_t plain_run(std::string_view input, size_t start, EncodeSet set, std::string_view stops = {}) {
  size_t end = start;
  while (end < input.size()) {
    const auto byte = static_cast<unsigned char>(input[end]);
    // A result of 0 means the byte at the start itself needs encoding or is a stop byte. Callers
    // then handle that one byte separately, which keeps them moving forward.
    if (in_encode_set(byte, set) || stops.find(static_cast<char>(byte)) != std::string_view::npos) break;
    ++end;
  }
  return end - start;
}

// Brings raw input into the form the state machine walks: well-formed UTF-8 (invalid
// sequences become U+FFFD, as lone surrogates do in the standard), optionally trimmed of
// leading and trailing C0 controls and spaces, and without tabs and newlines. Copies
// only when something has to change.
std::string_view prepare_input(std::string_view input, bool trim, std::string& storage) {
  // The returned view may point into the storage string, so the caller has to keep that string
  // alive and unchanged while it uses the view.
  if (!is_valid_utf8(input)) {
    storage = to_valid_utf8(input);
    input = storage;
  }
  if (trim) {
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  }
  if (std::ranges::any_of(input, is_tab_or_newline)) {
    // Built in a separate string because the input may already be a view of storage. Writing there
    // directly would overwrite bytes still to be read.
    std::string cleaned;
    cleaned.reserve(input.size());
    for (char c : input)
      if (!is_tab_or_newline(c)) cleaned += c;
    storage = std::move(cleaned);
    input = storage;
  }
  return input;
}

// The IPv4 number parser. Values that cannot fit an address are clamped to 2^32 so
// that arbitrarily long digit strings cannot overflow and still fail the range checks.
std::optional<uint64_t> parse_ipv4_number(std::string_view s) {
  // Makes an empty part in the middle fail, as in "1..2".
  if (s.empty()) return std::nullopt;
  int radix = 10;
  // A bare "0x" is left with no digits and yields 0. A lone "0" is too short for either prefix and
  // stays decimal. "08" is taken as octal and fails on the 8.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  for (char ch : s) {
    const int digit = ascii_hex_digit_value(static_cast<unsigned char>(ch));
    if (digit < 0 || digit >= radix) return std::nullopt;
    // Before clamping, the value is at most 2^32 * 16 + 15, which fits easily in 64 bits. Once at
    // 2^32 it stays there, since each further digit multiplies by at least 8.
    value = std::min<uint64_t>(value * radix + digit, uint64_t{1} << 32);
  }
  return value;
}

// The path's first segment, for the file-URL drive letter rules.
std::string_view first_segment(const std::string& path) {
  // For "/C:/dir" the result is "C:". The empty check is needed because substr(1) on an empty view
  // throws.
  if (path.empty()) return {};
  const std::string_view rest = std::string_view(path).substr(1);
  return rest.substr(0, rest.find('/'));
}

}  // namespace

// The comparison is case-sensitive, so the scheme must already be in lower case, as the parser's
// scheme states make it.
bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// The parser compares against this to drop a redundant port, so a stored port differs from its
// scheme's default after parsing.
std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------
// Hosts

bool ends_in_a_number(std::string_view input) {
  // One trailing dot is ignored, so "1.2.3.4." still counts as ending in a number.
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);
  const size_t dot = input.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  // A label made of digits counts even if the number parser would refuse it. "a.08" therefore goes
  // on to the IPv4 parser and fails there instead of passing as a domain.
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  // Catches hexadecimal labels such as "0x1f", which the digit test above misses.
  return parse_ipv4_number(last).has_value();
}

// The last part fills all the bytes that the earlier parts leave over. "192.168.257" has three
// parts, so 257 covers two bytes and the address is 192.168.1.1.
std::optional<uint32_t> parse_ipv4(std::string_view input) {
  // At most four parts, plus one empty part that a trailing dot leaves.
  std::array<std::string_view, 5> parts;
  size_t count = 0;
  for (size_t start = 0;;) {
    // Refuses a sixth part before it could be written past the end of the array.
    if (count == parts.size()) return std::nullopt;
    const size_t dot = input.find('.', start);
    parts[count++] =
        input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // Drops the empty part after a trailing dot. Empty input keeps its single empty part, which then
  // fails as a number.
  if (parts[count - 1].empty() && count > 1) --count;
  if (count > 4) return std::nullopt;
  std::array<uint64_t, 4> numbers{};
  for (size_t i = 0; i < count; ++i) {
    const auto number = parse_ipv4_number(parts[i]);
    if (!number) return std::nullopt;
    numbers[i] = *number;
  }
  for (size_t i = 0; i + 1 < count; ++i)
    if (numbers[i] > 255) return std::nullopt;
  // The last part's limit depends on the count: 2^32 for one part, 2^16 for three and 2^8 for
  // four.
  if (numbers[count - 1] >= (uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  uint64_t address = numbers[count - 1];
  // The first part is shifted by 24 bits, the second by 16 and the third by 8. The checks above
  // keep the parts from overlapping, so the sum fits in 32 bits.
  for (size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(address);
}

std::string serialize_ipv4(uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out += '.';
  }
  return out;
}

std::optional<Ipv6Address> parse_ipv6(std::string_view input) {
  Ipv6Address address{};
  // Next piece to write. A "::" also advances it by one, because it stands for at least one zero
  // piece.
  int piece_index = 0;
  // Index just after the "::", or -1 while none has been seen.
  int compress = -1;
  size_t p = 0;
  const auto at = [&](size_t i) -> int {
    return i < input.size() ? static_cast<unsigned char>(input[i]) : kEof;
  };

  // A leading colon is valid only as the first half of "::".
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece_index;
  }
  while (at(p) != kEof) {
    // Refuses a ninth piece and also keeps the writes below inside the array.
    if (piece_index == 8) return std::nullopt;
    if (at(p) == ':') {
      // The colon after a piece has already been consumed, so one found here completes a "::". A
      // second "::" would be ambiguous and fails.
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece_index;
      continue;
    }
    int value = 0;
    int length = 0;
    // Stops after four digits, so the value fits in 16 bits. A fifth digit is left unread and
    // fails the separator check below.
    while (length < 4 && ascii_hex_digit_value(at(p)) >= 0) {
      value = value * 0x10 + ascii_hex_digit_value(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0) return std::nullopt;
      // The digits were read as hexadecimal. Step back to read them again as a decimal IPv4
      // number.
      p -= length;
      // The IPv4 part needs two free pieces, so it may start at index 6 at the latest.
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != kEof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        while (is_ascii_digit(at(p))) {
          const int number = at(p) - '0';
          // The -1 marks that no digit has been read yet, which tells a plain "0" from a leading
          // zero. "0" is accepted, but "01" fails at its second digit.
          if (ipv4_piece == -1)
            ipv4_piece = number;
          else if (ipv4_piece == 0)
            return std::nullopt;
          else
            ipv4_piece = ipv4_piece * 10 + number;
          // Checked after each digit, so a long digit string fails early and cannot overflow.
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two decimal numbers share one piece: 192 and 168 give 192 * 256 + 168, which is 0xC0A8.
        address[piece_index] = static_cast<uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        // The piece is full after the second and fourth numbers.
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end fails, as in "1:". In "1::" another colon follows, so the loop
      // goes on to handle it.
      if (at(p) == kEof) return std::nullopt;
    } else if (at(p) != kEof) {
      return std::nullopt;
    }
    address[piece_index++] = static_cast<uint16_t>(value);
  }
  if (compress != -1) {
    // Moves the pieces written after "::" to the end of the array, leaving zeros in the gap. For
    // "1::2" the compress index is 2 and the piece index 3, so one swap moves the 2 from index 2
    // to index 7.
    int swaps = piece_index - compress;
    for (piece_index = 7; piece_index != 0 && swaps > 0; --piece_index, --swaps)
      std::swap(address[piece_index], address[compress + swaps - 1]);
  } else if (piece_index != 8) {
    // Without a "::" all eight pieces must be written out.
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6Address& address) {
  // The first longest run of at least two zero pieces is the one compressed.
  int compress = -1;
  // Starting at 1 keeps a single zero piece from being compressed. The strict comparison below
  // lets the first of two equally long runs win.
  int longest = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int end = i;
    while (end < 8 && address[end] == 0) ++end;
    if (end - i > longest) {
      longest = end - i;
      compress = i;
    }
    i = end;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == compress) {
      // The preceding piece has already written its own colon, so one more completes "::". At
      // index 0 there is no such colon and both are written. 1:0:0:2:0:0:0:3 becomes "1:0:0:2::3".
      out += i == 0 ? "::" : ":";
      // Skips the run except for its last piece, which the loop's own increment passes.
      i += longest - 1;
      continue;
    }
    const uint16_t piece = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int digit = (piece >> shift) & 0xF;
      // Leaves out leading zeros, but writes the last digit regardless so that a zero piece
      // appears as "0".
      if (digit != 0 || started || shift == 0) {
        out += kHex[digit];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  return out;
}

std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
  // Brackets are tested before the opaque case, so IPv6 literals work for special and non-special
  // schemes alike.
  if (!input.empty() && input.front() == '[') {
    // The size test rejects a lone "[" and keeps the length passed to substr below from wrapping
    // around.
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return '[' + serialize_ipv6(*address) + ']';
  }
  if (is_opaque) {
    for (char c : input)
      if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return std::nullopt;
    return utf8_percent_encode(input, EncodeSet::C0Control);
  }
  // Percent-decoded bytes that are not UTF-8 reach ICU as they are; ICU reads them as
  // U+FFFD, which UTS #46 disallows, so such hosts fail as the standard requires.
  auto ascii = input.find('%') == std::string_view::npos ? domain_to_ascii(input, false)
                                                         : domain_to_ascii(percent_decode(input), false);
  if (!ascii) return std::nullopt;
  if (ends_in_a_number(*ascii)) {
    const auto ipv4 = parse_ipv4(*ascii);
    if (!ipv4) return std::nullopt;
    return serialize_ipv4(*ipv4);
  }
  return ascii;
}

// ---------------------------------------------------------------------------------------
// The basic URL parser

class UrlParser {
 public:
  // Runs the state machine on `url`. Returns false for the standard's "failure"; every
  // other way out (including the early returns under a state override) is success.
  static bool run(Url& url, std::string_view raw_input, const Url* base,
                  std::optional<UrlState> state_override);

 private:
  static void shorten_path(Url& url) {
    const std::string& path = url.path_;
    // A file path of just a drive, such as "/C:", is not shortened, so ".." cannot climb above the
    // drive.
    if (url.scheme_ == "file" && path.size() == 3 &&
        is_normalized_windows_drive_letter(std::string_view(path).substr(1)))
      return;
    // Cuts off the last segment with its slash: "/a/b" becomes "/a", then "". An empty path stays
    // as it is.
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos) url.path_.erase(slash);
  }

  static void set_scheme(Url& url, std::string scheme) {
    // Has to run before the move below, which leaves the scheme argument in an unspecified state.
    url.special_ = is_special_scheme(scheme);
    url.scheme_ = std::move(scheme);
  }
};

bool UrlParser::run(Url& url, std::string_view raw_input, const Url* base,
                    std::optional<UrlState> state_override) {
  std::string storage;
  const bool has_override = state_override.has_value();
  // With a state override the outer spaces are kept, because a setter's value is only a piece of a
  // URL.
  const std::string_view input = prepare_input(raw_input, !has_override, storage);
  // Signed, because the position drops to -1 when a state hands back the first byte or restarts
  // the scan.
  const auto n = static_cast<ptrdiff_t>(input.size());

  UrlState state = state_override.value_or(UrlState::SchemeStart);
  // Shared by several states, so a state that finishes with it has to clear it before the next one
  // starts to collect.
  std::string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;

  // The position runs up to n, where the current value is kEof, so states get to finish their work
  // at the end. A state that steps back by one makes the next state see the same byte again.
  for (ptrdiff_t p = 0;; ++p) {
    const int c = p < n ? static_cast<unsigned char>(input[p]) : kEof;
    const auto remaining_starts_with = [&](char ch) { return p + 1 < n && input[p + 1] == ch; };
    // Computed before the switch, so it reflects the scheme as it was when this round began.
    const bool special_backslash = url.special_ && c == '\\';

    switch (state) {
      case UrlState::SchemeStart:
        if (is_ascii_alpha(c)) {
          buffer += to_ascii_lower(static_cast<char>(c));
          state = UrlState::Scheme;
        } else if (!has_override) {
          // The first byte is no letter, so the input can only be relative. NoScheme gets to look
          // at the same byte again.
          state = UrlState::NoScheme;
          --p;
        } else {
          return false;
        }
        break;

      case UrlState::Scheme:
        if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
          buffer += to_ascii_lower(static_cast<char>(c));
        } else if (c == ':') {
          if (has_override) {
            // A scheme change may not move a URL between the special and non-special
            // worlds, nor give a file URL's forbidden parts to "file".
            if (url.special_ != is_special_scheme(buffer)) return true;
            if ((url.includes_credentials() || url.port_) && buffer == "file") return true;
            if (url.scheme_ == "file" && url.host_ && url.host_->empty()) return true;
          }
          set_scheme(url, std::move(buffer));
          // The move above leaves the buffer valid but with unspecified content, so it is emptied
          // explicitly.
          buffer.clear();
          if (has_override) {
            // Changing http to https on a URL with port 443 makes that port the default, so it is
            // dropped.
            if (url.port_ && url.port_ == default_port(url.scheme_)) url.port_.reset();
            return true;
          }
          // Must come before the tests for special schemes, since "file" is special as well but
          // has its own slash and host rules.
          if (url.scheme_ == "file") {
            state = UrlState::File;
          } else if (url.special_ && base && base->scheme_ == url.scheme_) {
            // With an https base, "https:foo" is a relative path. With a base of another scheme,
            // "foo" is read as the host.
            state = UrlState::SpecialRelativeOrAuthority;
          } else if (url.special_) {
            state = UrlState::SpecialAuthoritySlashes;
          } else if (remaining_starts_with('/')) {
            state = UrlState::PathOrAuthority;
            // Steps over the slash that was only peeked at.
            ++p;
          } else {
            url.path_.clear();
            url.opaque_path_ = true;
            state = UrlState::OpaquePath;
          }
        } else if (!has_override) {
          // In "foo/bar" the letters look like a scheme until the slash arrives. They are dropped
          // here and read again as part of a relative reference.
          buffer.clear();
          state = UrlState::NoScheme;
          p = -1;  // start over from the first code point
        } else {
          return false;
        }
        break;

      case UrlState::NoScheme:
        // Without a base, relative input fails. An opaque path has no segments to resolve against,
        // so such a base accepts nothing but a fragment.
        if (!base || (base->opaque_path_ && c != '#')) return false;
        if (base->opaque_path_) {
          set_scheme(url, base->scheme_);
          url.path_ = base->path_;
          url.opaque_path_ = true;
          url.query_ = base->query_;
          url.fragment_.emplace();
          state = UrlState::Fragment;
        } else {
          state = base->scheme_ != "file" ? UrlState::Relative : UrlState::File;
          --p;
        }
        break;

      case UrlState::SpecialRelativeOrAuthority:
        if (c == '/' && remaining_starts_with('/')) {
          state = UrlState::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = UrlState::Relative;
          --p;
        }
        break;

      case UrlState::PathOrAuthority:
        if (c == '/') {
          state = UrlState::Authority;
        } else {
          state = UrlState::Path;
          --p;
        }
        break;

      case UrlState::Relative:
        set_scheme(url, base->scheme_);
        // Tests the special flag afresh, because special_backslash was computed before the scheme
        // was copied from the base.
        if (c == '/' || (url.special_ && c == '\\')) {
          state = UrlState::RelativeSlash;
        } else {
          // Takes over everything but the fragment, and the branches below then replace what the
          // input supplies. Empty input thus yields the base without its fragment.
          url.username_ = base->username_;
          url.password_ = base->password_;
          url.host_ = base->host_;
          url.port_ = base->port_;
          url.path_ = base->path_;
          url.query_ = base->query_;
          if (c == '?') {
            url.query_.emplace();
            state = UrlState::Query;
          } else if (c == '#') {
            url.fragment_.emplace();
            state = UrlState::Fragment;
          } else if (c != kEof) {
            // The base's query and last segment go. With base path "/a/b", the input "c" leaves
            // "/a" here and ends as "/a/c".
            url.query_.reset();
            shorten_path(url);
            state = UrlState::Path;
            --p;
          }
        }
        break;

      case UrlState::RelativeSlash:
        if (url.special_ && (c == '/' || c == '\\')) {
          state = UrlState::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = UrlState::Authority;
        } else {
          // The input begins with a single slash, so the base's authority is kept while the path
          // starts out empty.
          url.username_ = base->username_;
          url.password_ = base->password_;
          url.host_ = base->host_;
          url.port_ = base->port_;
          state = UrlState::Path;
          --p;
        }
        break;

      case UrlState::SpecialAuthoritySlashes:
        state = UrlState::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining_starts_with('/'))
          ++p;
        else
          --p;
        break;

      case UrlState::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = UrlState::Authority;
          --p;
        }
        break;

      case UrlState::Authority:
        if (c == '@') {
          // Every "@" but the last belongs to the credentials.
          if (at_sign_seen) buffer.insert(0, "%40");
          // For "a@b:c@h" the first "@" stores "a" as the username. At the second, the buffer
          // "%40b:c" extends the username to "a%40b" and sets the password to "c".
          at_sign_seen = true;
          for (char ch : buffer) {
            // Only the first colon separates the two parts, and the flag carries over to later "@"
            // signs. Further colons belong to the password.
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password_ : url.username_,
                           static_cast<unsigned char>(ch), EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || special_backslash) {
          if (at_sign_seen && buffer.empty()) return false;
          p -= static_cast<ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = UrlState::Host;
        } else {
          // Copy up to the next byte that can end the authority or the credentials.
          const size_t end = std::min(input.find_first_of("@/?#\\", p + 1), input.size());
          buffer.append(input.substr(p, end - p));
          // Set one byte short of the end, since the loop increments the position.
          p = static_cast<ptrdiff_t>(end) - 1;
        }
        break;

      case UrlState::Host:
      case UrlState::Hostname:
        // A file URL's host goes through FileHost, which knows no port and turns "localhost" into
        // the empty host.
        if (has_override && url.scheme_ == "file") {
          --p;
          state = UrlState::FileHost;
        } else if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return false;
          // The hostname setter refuses a value with a port before the URL has been touched.
          if (state_override == UrlState::Hostname) return false;
          auto host = parse_host(buffer, !url.special_);
          if (!host) return false;
          // Stored before the port is read, so the host setter keeps the new host even if the port
          // part then fails.
          url.host_ = std::move(host);
          buffer.clear();
          state = UrlState::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || special_backslash) {
          // Hands the delimiter back so that PathStart can look at it.
          --p;
          if (url.special_ && buffer.empty()) return false;
          // A setter may not empty the host while credentials or a port still depend on it.
          if (has_override && buffer.empty() && (url.includes_credentials() || url.port_)) return false;
          auto host = parse_host(buffer, !url.special_);
          if (!host) return false;
          url.host_ = std::move(host);
          buffer.clear();
          state = UrlState::PathStart;
          if (has_override) return true;
        } else {
          // Tracks brackets so that the colons in "[::1]" do not start a port.
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          // Copy up to the next byte that this state looks at.
          const size_t end = std::min(input.find_first_of("[]:/?#\\", p + 1), input.size());
          buffer.append(input.substr(p, end - p));
          p = static_cast<ptrdiff_t>(end) - 1;
        }
        break;

      case UrlState::Port:
        if (is_ascii_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || special_backslash || has_override) {
          if (!buffer.empty()) {
            uint32_t port = 0;
            for (char digit : buffer) {
              port = port * 10 + static_cast<uint32_t>(digit - '0');
              // Checked after each digit, so the sum cannot overflow however many digits follow.
              if (port > 65535) return false;
            }
            // With no default port the comparison is false, so non-special schemes keep whatever
            // port is given.
            if (default_port(url.scheme_) == port)
              url.port_.reset();
            else
              url.port_ = static_cast<uint16_t>(port);
            buffer.clear();
            // A setter stops after the leading digits: "8080abc" sets 8080. In a full URL the same
            // text fails at the "a".
            if (has_override) return true;
          }
          if (has_override) return false;
          state = UrlState::PathStart;
          --p;
        } else {
          return false;
        }
        break;

      case UrlState::File:
        set_scheme(url, "file");
        url.host_.emplace();
        if (c == '/' || c == '\\') {
          state = UrlState::FileSlash;
        } else if (base && base->scheme_ == "file") {
          url.host_ = base->host_;
          url.path_ = base->path_;
          url.query_ = base->query_;
          if (c == '?') {
            url.query_.emplace();
            state = UrlState::Query;
          } else if (c == '#') {
            url.fragment_.emplace();
            state = UrlState::Fragment;
          } else if (c != kEof) {
            url.query_.reset();
            if (!starts_with_windows_drive_letter(input.substr(p)))
              shorten_path(url);
            else
              url.path_.clear();
            state = UrlState::Path;
            --p;
          }
        } else {
          state = UrlState::Path;
          --p;
        }
        break;

      case UrlState::FileSlash:
        if (c == '/' || c == '\\') {
          state = UrlState::FileHost;
        } else {
          if (base && base->scheme_ == "file") {
            url.host_ = base->host_;
            const std::string_view base_first = first_segment(base->path_);
            if (!starts_with_windows_drive_letter(input.substr(p)) &&
                is_normalized_windows_drive_letter(base_first)) {
              url.path_ += '/';
              url.path_ += base_first;
            }
          }
          state = UrlState::Path;
          --p;
        }
        break;

      case UrlState::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (!has_override && is_windows_drive_letter(buffer)) {
            // The buffer is kept and becomes the first path segment.
            state = UrlState::Path;
          } else if (buffer.empty()) {
            url.host_.emplace();
            if (has_override) return true;
            state = UrlState::PathStart;
          } else {
            auto host = parse_host(buffer, !url.special_);
            if (!host) return false;
            if (*host == "localhost") host->clear();
            url.host_ = std::move(host);
            if (has_override) return true;
            buffer.clear();
            state = UrlState::PathStart;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case UrlState::PathStart:
        if (url.special_) {
          state = UrlState::Path;
          if (c != '/' && c != '\\') --p;
        } else if (!has_override && c == '?') {
          // Reached only in a full parse. Under an override "?" falls through to Path, where it is
          // treated as path text.
          url.query_.emplace();
          state = UrlState::Query;
        } else if (!has_override && c == '#') {
          url.fragment_.emplace();
          state = UrlState::Fragment;
        } else if (c != kEof) {
          state = UrlState::Path;
          // Path writes the slash in front of each segment itself, so one in the input is skipped
          // here.
          if (c != '/') --p;
        } else if (has_override && !url.host_) {
          // Setting an empty path on a URL without a host still leaves a single slash.
          url.path_ += '/';
        }
        break;

      case UrlState::Path:
        if (c == kEof || c == '/' || special_backslash || (!has_override && (c == '?' || c == '#'))) {
          const bool slash = c == '/' || special_backslash;
          if (is_double_dot_segment(buffer)) {
            // For "/a/b/../c" the stored "/a/b" shrinks to "/a" and "c" follows. When ".." comes
            // last, a slash is added and the result is "/a/", which still names a directory.
            shorten_path(url);
            if (!slash) url.path_ += '/';
          } else if (is_single_dot_segment(buffer)) {
            if (!slash) url.path_ += '/';
          } else {
            // Only the first segment can be a drive. "C|" is stored as "C:", the form that
            // shorten_path recognises.
            if (url.scheme_ == "file" && url.path_.empty() && is_windows_drive_letter(buffer))
              buffer[1] = ':';
            url.path_ += '/';
            url.path_ += buffer;
          }
          buffer.clear();
          if (c == '?') {
            url.query_.emplace();
            state = UrlState::Query;
          } else if (c == '#') {
            url.fragment_.emplace();
            state = UrlState::Fragment;
          }
        } else if (const size_t run = plain_run(input, p, EncodeSet::Path, "/\\"); run > 0) {
          buffer.append(input.substr(p, run));
          p += static_cast<ptrdiff_t>(run) - 1;
        } else {
          // Gets bytes the path set encodes, and also a backslash in a non-special URL, which the
          // run stops at although it is no separator there.
          append_encoded(buffer, c, EncodeSet::Path);
        }
        break;

      case UrlState::OpaquePath:
        if (c == '?') {
          url.query_.emplace();
          state = UrlState::Query;
        } else if (c == '#') {
          url.fragment_.emplace();
          state = UrlState::Fragment;
        } else if (c == ' ') {
          // A space right before the query or fragment would otherwise be lost when the
          // query or fragment is later removed, so it is encoded there.
          url.path_ += remaining_starts_with('?') || remaining_starts_with('#') ? "%20" : " ";
        } else if (c != kEof) {
          append_encoded(url.path_, c, EncodeSet::C0Control);
        }
        break;

      case UrlState::Query:
        // With UTF-8 as the only output encoding, percent-encoding after encoding works
        // byte by byte, so the query is encoded straight into place without a buffer.
        if ((!has_override && c == '#') || c == kEof) {
          if (c == '#') {
            url.fragment_.emplace();
            state = UrlState::Fragment;
          }
        } else {
          // The query may still be null when a caller starts directly in this state.
          if (!url.query_) url.query_.emplace();
          const EncodeSet set = url.special_ ? EncodeSet::SpecialQuery : EncodeSet::Query;
          if (const size_t run = plain_run(input, p, set); run > 0) {
            url.query_->append(input.substr(p, run));
            p += static_cast<ptrdiff_t>(run) - 1;
          } else {
            append_encoded(*url.query_, c, set);
          }
        }
        break;

      case UrlState::Fragment:
        if (c != kEof) {
          if (!url.fragment_) url.fragment_.emplace();
          if (const size_t run = plain_run(input, p, EncodeSet::Fragment); run > 0) {
            url.fragment_->append(input.substr(p, run));
            p += static_cast<ptrdiff_t>(run) - 1;
          } else {
            append_encoded(*url.fragment_, c, EncodeSet::Fragment);
          }
        }
        break;
    }
    // The single normal exit. A state that stepped back at the end of input has left the position
    // at n - 1, so one more round runs and the next state sees the end too.
    if (p >= n) break;
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Url

std::optional<Url> Url::parse(std::string_view input, const Url* base) {
  // The parser fills a fresh record, so a failure discards whatever was half built.
  Url url;
  if (!UrlParser::run(url, input, base, std::nullopt)) return std::nullopt;
  return url;
}

std::optional<Url> Url::parse(std::string_view input, std::string_view base) {
  const auto parsed_base = parse(base);
  if (!parsed_base) return std::nullopt;
  // Passing a pointer to the local base is fine because the parser copies the fields it needs and
  // keeps no reference.
  return parse(input, &*parsed_base);
}

bool Url::parse_with_state_override(std::string_view input, UrlState state) {
  // No base is passed, and Relative and RelativeSlash use it without a null test. They, and
  // SpecialRelativeOrAuthority which leads to Relative, are therefore not valid start states here.
  return UrlParser::run(*this, input, nullptr, state);
}

std::string Url::serialize(bool exclude_fragment) const {
  std::string out;
  // An estimate that avoids repeated growth. The string still grows if it falls short.
  out.reserve(scheme_.size() + username_.size() + password_.size() + path_.size() + 16 +
              (host_ ? host_->size() : 0) + (query_ ? query_->size() : 0) +
              (fragment_ && !exclude_fragment ? fragment_->size() : 0));
  out += scheme_;
  out += ':';
  if (host_) {
    out += "//";
    if (includes_credentials()) {
      out += username_;
      // The colon appears only with a password. A password without a username gives ":secret@"
      // style text, with nothing before the colon.
      if (!password_.empty()) {
        out += ':';
        out += password_;
      }
      out += '@';
    }
    out += *host_;
    if (port_) {
      out += ':';
      out += std::to_string(*port_);
    }
  } else if (!opaque_path_ && path_.starts_with("//")) {
    // Without this the empty first segment would read back as an authority.
    out += "/.";
  }
  out += path_;
  // A query that is present but empty still writes its "?", so "/x?" and "/x" remain distinct.
  if (query_) {
    out += '?';
    out += *query_;
  }
  if (!exclude_fragment && fragment_) {
    out += '#';
    out += *fragment_;
  }
  return out;
}

std::string Url::origin() const {
  if (scheme_ == "blob") {
    // A blob URL's origin is that of the URL it was made from, when that is an http(s)
    // or file URL; anything else gets an opaque origin.
    const auto inner = parse(path_);
    // The inner URL is never itself a blob URL here, so the recursion goes one level deep. A file
    // URL inside still yields "null".
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https" || inner->scheme_ == "file"))
      return inner->origin();
    return "null";
  }
  if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" || scheme_ == "ftp") {
    std::string out = scheme_ + "://" + host_.value_or(std::string{});
    // The parser has already dropped default ports, so a port that is present belongs in the
    // origin.
    if (port_) out += ':' + std::to_string(*port_);
    return out;
  }
  // file URLs and non-special schemes have opaque origins, serialised as "null".
  return "null";
}

std::string Url::host() const {
  if (!host_) return {};
  if (!port_) return *host_;
  return *host_ + ':' + std::to_string(*port_);
}

std::string Url::port() const { return port_ ? std::to_string(*port_) : std::string{}; }

std::string Url::search() const {
  // A null query and an empty one both give "" here, although the serializer tells them apart.
  if (!query_ || query_->empty()) return {};
  return '?' + *query_;
}

std::string Url::hash() const {
  if (!fragment_ || fragment_->empty()) return {};
  return '#' + *fragment_;
}

bool Url::cannot_have_username_password_port() const { return !host_ || host_->empty() || scheme_ == "file"; }

// Compares the normalised fields. Two null hosts count as equal, as do two absent ports.
bool Url::same_scheme_host_port(const Url& other) const {
  return scheme_ == other.scheme_ && host_ == other.host_ && port_ == other.port_;
}

bool Url::set_href(std::string_view value) {
  // Parsed without a base, so a relative value is refused, and into a separate record, so this URL
  // survives a failure.
  auto parsed = parse(value);
  if (!parsed) return false;
  *this = std::move(*parsed);
  return true;
}

void Url::set_protocol(std::string_view value) {
  std::string input(value);
  // The scheme state stores its result only on reaching a colon. If the value already has one,
  // parsing stops there and the extra colon is not read.
  input += ':';
  parse_with_state_override(input, UrlState::SchemeStart);
}

void Url::set_username(std::string_view value) {
  if (cannot_have_username_password_port()) return;
  // Replaces the old username as a whole, and an empty value removes it.
  username_ = utf8_percent_encode(value, EncodeSet::Userinfo);
}

void Url::set_password(std::string_view value) {
  if (cannot_have_username_password_port()) return;
  password_ = utf8_percent_encode(value, EncodeSet::Userinfo);
}

void Url::set_host(std::string_view value) {
  if (opaque_path_) return;
  parse_with_state_override(value, UrlState::Host);
}

void Url::set_hostname(std::string_view value) {
  if (opaque_path_) return;
  parse_with_state_override(value, UrlState::Hostname);
}

void Url::set_port(std::string_view value) {
  if (cannot_have_username_password_port()) return;
  // Handled here because the Port state reports failure when it finds no digits and would leave
  // the old port in place.
  if (value.empty()) {
    port_.reset();
    return;
  }
  parse_with_state_override(value, UrlState::Port);
}

void Url::set_pathname(std::string_view value) {
  if (opaque_path_) return;
  // The path states append to the stored path, so the old one has to go first.
  path_.clear();
  parse_with_state_override(value, UrlState::PathStart);
}

void Url::set_search(std::string_view value) {
  if (value.empty()) {
    query_.reset();
    return;
  }
  // Removes a single "?". The value "?" alone thus leaves a query that is present but empty,
  // unlike "", which removes it.
  if (value.front() == '?') value.remove_prefix(1);
  // Empties the old query, because the Query state appends to whatever is there.
  query_.emplace();
  parse_with_state_override(value, UrlState::Query);
}

void Url::set_hash(std::string_view value) {
  if (value.empty()) {
    fragment_.reset();
    return;
  }
  if (value.front() == '#') value.remove_prefix(1);
  // As with the query, the state appends, so the old fragment is emptied first. A value of "#"
  // leaves an empty fragment in place.
  fragment_.emplace();
  parse_with_state_override(value, UrlState::Fragment);
}

}  // namespace quarnel::support
