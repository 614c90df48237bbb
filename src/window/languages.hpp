#pragma once
// The session's languages as the page and the spell checker each want them.
//
// The desktop names its languages as POSIX locale names, most wanted first and
// each followed by its fallbacks ("de_DE.UTF-8", "de_DE", "de.UTF-8", "de",
// then "C"): what GLib's g_get_language_names() gives from LANGUAGE (a colon
// list), LC_ALL, LC_MESSAGES and LANG. A page expects BCP 47 language tags
// (`navigator.language`, `Accept-Language`, `Intl`), and front ends hand them
// to `Intl` constructors, which throw on a tag such as "c" or "de_DE".

#include <string>
#include <string_view>
#include <vector>

namespace quarnel::window {

struct SessionLanguages {
  // BCP 47 tags in the session's order, each once ("de-DE", "de", "sr-Latn-RS");
  // "en-US" when the session names no language (C, C.UTF-8, POSIX).
  std::vector<std::string> page;
  // Dictionary names for the spell checker: each name without its encoding
  // and modifier ("de_DE", "de"), each once; "en_US" when none is left.
  std::vector<std::string> dictionaries;
};

// The BCP 47 tag of one locale name, or "" for one that names no language
// (C, POSIX) or is not a locale name at all. Encodings are dropped; script
// modifiers become script subtags (@latin → Latn, @cyrillic → Cyrl,
// @devanagari → Deva), @valencia the registered variant; other modifiers
// (@euro, which only picks a currency) are dropped.
std::string bcp47_tag(std::string_view locale_name);

SessionLanguages session_languages(const std::vector<std::string>& locale_names);

}  // namespace quarnel::window
