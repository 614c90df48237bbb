#include "support/idna.hpp"

#include <punycode.h>
#include <unicode/uchar.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <functional>
#include <iterator>
#include <vector>

#include "support/ascii.hpp"
#include "support/utf8.hpp"

namespace quarnel::support {
namespace {

// ICU cannot switch its hyphen and length checks off, so the non-strict parser drops
// the errors those checks report: CheckHyphens=false and VerifyDnsLength=false mean
// they are not errors at all. (Empty labels are a length matter too under UTS #46.)
constexpr uint32_t kLenientIgnoredErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                           UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                           UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// One UTS #46 processor per strictness, created on first use. ICU's UIDNA objects are
// immutable after opening and safe to share between threads.
const UIDNA* uts46(bool be_strict) {
  auto open = [](uint32_t options) -> const UIDNA* {
    UErrorCode status = U_ZERO_ERROR;
    const UIDNA* idna = uidna_openUTS46(options, &status);
    return U_SUCCESS(status) ? idna : nullptr;
  };
  constexpr uint32_t kBase = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                             UIDNA_NONTRANSITIONAL_TO_UNICODE;
  static const UIDNA* const lenient = open(kBase);
  static const UIDNA* const strict = open(kBase | UIDNA_USE_STD3_RULES);
  return be_strict ? strict : lenient;
}

// Runs ICU's ToASCII or ToUnicode on UTF-8; nullopt when an error that counts was
// recorded.
using IcuNameFunction = int32_t (*)(const UIDNA*, const char*, int32_t, char*, int32_t, UIDNAInfo*,
                                    UErrorCode*);

std::optional<std::string> run_icu(IcuNameFunction function, std::string_view domain, bool be_strict,
                                   UErrorCode* failure = nullptr) {
  const UIDNA* idna = uts46(be_strict);
  if (idna == nullptr) return std::nullopt;
  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length = function(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                    static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(length) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status)) {
      if (failure != nullptr) *failure = status;
      return std::nullopt;
    }
    uint32_t errors = info.errors;
    if (!be_strict) errors &= ~kLenientIgnoredErrors;
    if (errors != 0) return std::nullopt;
    out.resize(static_cast<size_t>(length));
    return out;
  }
  return std::nullopt;
}

// --- Unicode versions newer than ICU's ------------------------------------------------
//
// The installed ICU implements UTS #46 for Unicode 15.0. Hosts are brought to the
// Unicode version of the checked-in generated table (kNewerUnicodeVersion, at least 16.0,
// the version of the web-platform-tests IDNA data) before ICU sees the domain:
//  - characters once disallowed only for IDNA2003 compatibility are now mapped like any
//    other (UTS #46 15.1): Georgian capitals to their lowercase, U+04C0 to U+04CF,
//    U+2132 to U+214E, U+2183 to U+2184, U+1E9E to U+00DF, and five CJK compatibility
//    ideographs to their unified forms;
//  - default-ignorable code points that were disallowed are now ignored (15.1), apart
//    from the bidi controls and the tag characters, which stay disallowed;
//  - characters ICU does not know take their status from the generated table
//    (idna.generate.mjs): ignored ones are dropped, mapped ones replaced, and valid ones
//    replaced by a stand-in of the same kind (letter, mark, digit or symbol) that ICU
//    knows as valid and that nothing else maps to. ICU then runs ToUnicode, the
//    originals are put back and the labels are Punycode-encoded here.
// The stand-ins carry a kind, not every property: a label whose validity depends on
// the bidi class or joining type of a newly assigned character is judged as if the
// character were left-to-right and non-joining.

enum class NewerStatus : uint8_t { Ignored, Mapped, Disallowed, Letter, Mark, Digit, Symbol };

struct NewerRange {
  char32_t first;
  char32_t last;
  uint8_t status;
  uint32_t mapping_offset;
  uint8_t mapping_length;
};

#include "idna_newer_unicode.inc"

// Stand-ins, one per kind: a CJK ideograph, MYANMAR VOWEL SIGN I (a non-spacing mark
// of combining class 0), THAI DIGIT ZERO and SNOWMAN.
constexpr std::array<UChar32, 4> kStandIns = {0x2A6D6, 0x102D, 0x0E50, 0x2603};

bool is_stand_in(UChar32 c) { return std::ranges::find(kStandIns, c) != kStandIns.end(); }

// The generated entry for a code point ICU does not know, or nullptr.
const NewerRange* newer_entry(UChar32 c) {
  if (u_charType(c) != U_UNASSIGNED) return nullptr;
  const auto it =
      std::ranges::upper_bound(kNewerRanges, static_cast<char32_t>(c), std::less<>{}, &NewerRange::first);
  if (it == std::begin(kNewerRanges)) return nullptr;
  const NewerRange& range = *std::prev(it);
  return static_cast<char32_t>(c) <= range.last ? &range : nullptr;
}

bool is_newly_ignored(UChar32 c) {
  return c == 0x115F || c == 0x1160 || c == 0x17B4 || c == 0x17B5 || c == 0x180E ||
         (c >= 0x2061 && c <= 0x2063) || (c >= 0x206A && c <= 0x206F) || c == 0x3164 || c == 0xFFA0 ||
         (c >= 0x1D173 && c <= 0x1D17A);
}

// The UTS #46 15.1 mapping of a code point whose status changed then, or -1.
UChar32 newer_mapping(UChar32 c) {
  if (c >= 0x10A0 && c <= 0x10C5) return c - 0x10A0 + 0x2D00;
  switch (c) {
    case 0x10C7:
      return 0x2D27;
    case 0x10CD:
      return 0x2D2D;
    case 0x04C0:
      return 0x04CF;
    case 0x2132:
      return 0x214E;
    case 0x2183:
      return 0x2184;
    case 0x1E9E:
      return 0x00DF;
    case 0x2F868:
      return 0x36FC;
    case 0x2F874:
      return 0x5F53;
    case 0x2F91F:
      return 0x243AB;
    case 0x2F95F:
      return 0x7AEE;
    case 0x2F9BF:
      return 0x45D7;
    default:
      return -1;
  }
}

struct Premapped {
  std::string domain;
  std::vector<UChar32> originals;  // what each stand-in in `domain` stands for, in order
  bool changed = false;
  bool has_new_characters = false;
};

// Appends a code point: a stand-in of its kind when it is valid but new to ICU
// (kind Letter to Symbol), otherwise itself, for ICU to judge. A stand-in that occurs in the input is
// recorded as standing for itself, so that putting the originals back stays in step.
void append_valid(Premapped& result, UChar32 c, NewerStatus kind) {
  UChar32 written = c;
  if (kind >= NewerStatus::Letter) {
    written = kStandIns[static_cast<size_t>(kind) - static_cast<size_t>(NewerStatus::Letter)];
    result.has_new_characters = true;
  }
  if (is_stand_in(written)) result.originals.push_back(c);
  append_utf8(result.domain, static_cast<char32_t>(written));
}

Premapped apply_newer_unicode(std::string_view domain) {
  Premapped result;
  result.domain.reserve(domain.size());
  for (size_t i = 0; i < domain.size();) {
    const Utf8Step step = next_utf8(domain, i);
    i += step.length;
    if (!step.valid) {
      // Ill-formed bytes become U+FFFD first, as the URL Standard decodes the host
      // before mapping it: ICU rejects U+FFFD, and code points dropped below cannot join
      // stray bytes around them into a valid sequence.
      append_utf8(result.domain, 0xFFFD);
      result.changed = true;
      continue;
    }
    const auto c = static_cast<UChar32>(step.code_point);
    if (c < 0x80) {
      result.domain += static_cast<char>(c);
    } else if (is_newly_ignored(c)) {
      result.changed = true;
    } else if (const UChar32 mapped = newer_mapping(c); mapped >= 0) {
      result.changed = true;
      append_utf8(result.domain, static_cast<char32_t>(mapped));
    } else if (const NewerRange* entry = newer_entry(c)) {
      result.changed = true;
      const auto status = static_cast<NewerStatus>(entry->status);
      if (status == NewerStatus::Mapped) {
        for (uint32_t k = 0; k < entry->mapping_length; ++k) {
          const auto target = static_cast<UChar32>(kNewerMappings[entry->mapping_offset + k]);
          const NewerRange* target_entry = newer_entry(target);
          append_valid(
              result, target,
              target_entry ? static_cast<NewerStatus>(target_entry->status) : NewerStatus::Disallowed);
        }
      } else if (status == NewerStatus::Disallowed) {
        append_utf8(result.domain, 0xFFFD);
      } else if (status != NewerStatus::Ignored) {
        append_valid(result, c, status);
      }
    } else {
      append_valid(result, c, NewerStatus::Disallowed);  // ICU knows it: its own status holds
    }
  }
  return result;
}

// RFC 3492 Punycode encoding of one label, by GNU Libidn; nullopt on overflow.
std::optional<std::string> punycode_encode(const std::vector<UChar32>& label) {
  std::vector<punycode_uint> input(label.begin(), label.end());
  // Every code point takes at most seven base-36 digits (36^7 > 0x10FFFF * length for
  // the lengths a host can have), plus the basic code points and the delimiter.
  std::string out(label.size() * 8 + 8, '\0');
  size_t length = out.size();
  if (::punycode_encode(input.size(), input.data(), nullptr, &length, out.data()) != PUNYCODE_SUCCESS)
    return std::nullopt;
  out.resize(length);
  return out;
}

// ToASCII through ICU's ToUnicode: ICU maps and validates, stand-ins are replaced by
// the characters they stand for, and each non-ASCII label is Punycode-encoded here.
// Used for characters newer than ICU and for labels longer than ICU's Punycode
// encoder accepts (1000 code points; UTS #46 sets no limit once VerifyDnsLength is
// false).
std::optional<std::string> to_ascii_through_unicode(const Premapped& premapped, std::string_view domain,
                                                    bool be_strict) {
  const auto unicode = run_icu(uidna_nameToUnicodeUTF8, domain, be_strict);
  if (!unicode) return std::nullopt;
  std::string out;
  std::vector<UChar32> label;
  size_t next_original = 0;
  bool failed = false;
  auto flush_label = [&] {
    if (std::ranges::all_of(label, [](UChar32 c) { return c < 0x80; })) {
      for (UChar32 c : label) out += static_cast<char>(c);
    } else if (auto encoded = punycode_encode(label)) {
      out += "xn--" + *encoded;
    } else {
      failed = true;
    }
    label.clear();
  };
  for (size_t i = 0; i < unicode->size();) {
    const Utf8Step step = next_utf8(*unicode, i);
    i += step.length;
    if (!step.valid) return std::nullopt;
    auto c = static_cast<UChar32>(step.code_point);
    if (c == '.') {
      flush_label();
      out += '.';
      continue;
    }
    if (premapped.has_new_characters && is_stand_in(c)) {
      if (next_original == premapped.originals.size()) return std::nullopt;
      c = premapped.originals[next_original++];
    }
    label.push_back(c);
  }
  flush_label();
  if (failed) return std::nullopt;
  // Every stand-in must come back exactly once, or the mapping moved them around.
  if (premapped.has_new_characters && next_original != premapped.originals.size()) return std::nullopt;
  if (be_strict) {
    // ToUnicode does not verify DNS lengths, so the strict parser checks them here.
    std::string_view rest = out;
    if (!rest.empty() && rest.back() == '.') rest.remove_suffix(1);
    if (rest.empty() || rest.size() > 253) return std::nullopt;
    for (size_t start = 0; start <= rest.size();) {
      const size_t dot = std::min(rest.find('.', start), rest.size());
      if (dot == start || dot - start > 63) return std::nullopt;
      start = dot + 1;
    }
  }
  return out;
}

// UTS #46 ToASCII with the mapping table brought up to date (see above).
std::optional<std::string> uts46_to_ascii(std::string_view domain, bool be_strict) {
  const Premapped premapped = apply_newer_unicode(domain);
  const std::string_view input = premapped.changed ? std::string_view(premapped.domain) : domain;
  if (premapped.has_new_characters) return to_ascii_through_unicode(premapped, input, be_strict);
  UErrorCode status = U_ZERO_ERROR;
  auto result = run_icu(uidna_nameToASCII_UTF8, input, be_strict, &status);
  if (!result && status == U_INPUT_TOO_LONG_ERROR)
    return to_ascii_through_unicode(premapped, input, be_strict);
  return result;
}

constexpr std::array<bool, 256> build_forbidden_host_table() {
  std::array<bool, 256> table{};
  for (char c : std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17)) table[static_cast<unsigned char>(c)] = true;
  return table;
}

constexpr auto kForbiddenHost = build_forbidden_host_table();

}  // namespace

bool is_forbidden_host_code_point(unsigned char c) { return kForbiddenHost[c]; }

bool is_forbidden_domain_code_point(unsigned char c) {
  return kForbiddenHost[c] || c <= 0x1F || c == '%' || c == 0x7F;
}

std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  const bool ascii = std::ranges::all_of(domain, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::optional<std::string> result;
  if (ascii && !be_strict) {
    // The URL Standard keeps all-ASCII domains as they are apart from lowercasing,
    // whatever ToASCII would say about them (even invalid "xn--" labels), because the
    // web depends on it.
    result = to_ascii_lowercase(domain);
  } else {
    result = uts46_to_ascii(domain, be_strict);
    if (!result) return std::nullopt;
  }
  if (result->empty()) return std::nullopt;
  if (std::ranges::any_of(
          *result, [](char c) { return is_forbidden_domain_code_point(static_cast<unsigned char>(c)); }))
    return std::nullopt;
  return result;
}

}  // namespace quarnel::support
