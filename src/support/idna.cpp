#include "support/idna.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <vector>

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

std::optional<std::string> run_icu(IcuNameFunction function, std::string_view domain, bool be_strict) {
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
    if (U_FAILURE(status)) return std::nullopt;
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
// The installed ICU implements UTS #46 for Unicode 15.0. Later versions of the mapping
// table (15.1 onwards) changed a few statuses, and later Unicode versions assigned new
// ideographs. Both are applied here before ICU sees the domain, so hosts come out as
// a current browser's would:
//  - characters once disallowed only for IDNA2003 compatibility are now mapped like any
//    other: Georgian capitals to their lowercase, U+04C0 to U+04CF, U+2132 to U+214E,
//    U+2183 to U+2184,
//    U+1E9E to U+00DF, and five CJK compatibility ideographs to their unified forms;
//  - default-ignorable code points that were disallowed are now ignored, apart from the
//    bidi controls and the tag characters, which stay disallowed;
//  - CJK Extension I (Unicode 15.1) and J (Unicode 17) ideographs are valid. ICU does not
//    know them, so each is replaced by a stand-in ideograph with the same properties
//    (that no other character maps to), ICU runs ToUnicode, the originals are put back
//    and the labels are Punycode-encoded here.

constexpr UChar32 kStandIn = 0x2A6D6;

bool is_new_ideograph(UChar32 c) { return (c >= 0x2EBF0 && c <= 0x2EE5D) || (c >= 0x323B0 && c <= 0x3347F); }

bool is_newly_ignored(UChar32 c) {
  return c == 0x115F || c == 0x1160 || c == 0x17B4 || c == 0x17B5 || c == 0x180E ||
         (c >= 0x2061 && c <= 0x2063) || (c >= 0x206A && c <= 0x206F) || c == 0x3164 || c == 0xFFA0 ||
         (c >= 0x1D173 && c <= 0x1D17A);
}

// The newer mapping of a code point, or -1 when ICU's own data is current for it.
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
  std::vector<UChar32> stand_ins;  // the new ideographs, in order of appearance
  bool changed = false;
};

Premapped apply_newer_unicode(std::string_view domain) {
  Premapped result;
  result.domain.reserve(domain.size());
  for (size_t i = 0; i < domain.size();) {
    const Utf8Step step = next_utf8(domain, i);
    const auto c = static_cast<UChar32>(step.code_point);
    if (step.valid && is_newly_ignored(c)) {
      result.changed = true;
    } else if (step.valid && is_new_ideograph(c)) {
      result.changed = true;
      result.stand_ins.push_back(c);
      append_utf8(result.domain, kStandIn);
    } else if (const UChar32 mapped = step.valid ? newer_mapping(c) : -1; mapped >= 0) {
      result.changed = true;
      append_utf8(result.domain, static_cast<char32_t>(mapped));
    } else {
      // Ill-formed bytes pass through as they are; ICU reads them as U+FFFD and
      // rejects the domain, as the URL Standard requires.
      result.domain.append(domain.substr(i, step.length));
    }
    i += step.length;
  }
  return result;
}

// RFC 3492 Punycode encoding of one label.
std::string punycode_encode(const std::vector<UChar32>& input) {
  constexpr uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
  auto adapt = [](uint64_t delta, uint64_t points, bool first) {
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / points;
    uint64_t k = 0;
    while (delta > ((kBase - kTMin) * kTMax) / 2) {
      delta /= kBase - kTMin;
      k += kBase;
    }
    return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
  };
  auto digit = [](uint64_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); };
  std::string out;
  for (UChar32 c : input)
    if (c < 0x80) out += static_cast<char>(c);
  const size_t basic = out.size();
  size_t handled = basic;
  if (basic > 0) out += '-';
  uint64_t n = 0x80, delta = 0, bias = 72;
  while (handled < input.size()) {
    uint64_t m = UINT32_MAX;
    for (UChar32 c : input)
      if (static_cast<uint64_t>(c) >= n) m = std::min<uint64_t>(m, static_cast<uint64_t>(c));
    delta += (m - n) * (handled + 1);
    n = m;
    for (UChar32 c : input) {
      if (static_cast<uint64_t>(c) < n) ++delta;
      if (static_cast<uint64_t>(c) != n) continue;
      uint64_t q = delta;
      for (uint64_t k = kBase;; k += kBase) {
        const uint64_t t = k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
        if (q < t) break;
        out += digit(t + (q - t) % (kBase - t));
        q = (q - t) / (kBase - t);
      }
      out += digit(q);
      bias = adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
  }
  return out;
}

// ToASCII for a domain that holds stand-ins: ICU maps and validates through ToUnicode,
// the original ideographs go back in, and each non-ASCII label is encoded here.
std::optional<std::string> to_ascii_with_stand_ins(const Premapped& premapped, bool be_strict) {
  const auto unicode = run_icu(uidna_nameToUnicodeUTF8, premapped.domain, be_strict);
  if (!unicode) return std::nullopt;
  std::string out;
  std::vector<UChar32> label;
  size_t next_stand_in = 0;
  auto flush_label = [&] {
    if (std::ranges::all_of(label, [](UChar32 c) { return c < 0x80; })) {
      for (UChar32 c : label) out += static_cast<char>(c);
    } else {
      out += "xn--" + punycode_encode(label);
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
    if (c == kStandIn) {
      if (next_stand_in == premapped.stand_ins.size()) return std::nullopt;
      c = premapped.stand_ins[next_stand_in++];
    }
    label.push_back(c);
  }
  flush_label();
  // Every stand-in must come back exactly once, or the mapping moved them around.
  if (next_stand_in != premapped.stand_ins.size()) return std::nullopt;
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
  if (!premapped.stand_ins.empty()) return to_ascii_with_stand_ins(premapped, be_strict);
  return run_icu(uidna_nameToASCII_UTF8, premapped.changed ? std::string_view(premapped.domain) : domain,
                 be_strict);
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
    // whatever ToASCII would say about them, because the web depends on it.
    result.emplace(domain);
    for (char& c : *result)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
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
