// The session's languages, as GLib lists them (g_get_language_names() under
// the LANG or LANGUAGE of each row), turned into the page's BCP 47 tags and
// the spell checker's dictionary names.

#include "window/languages.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarnel::window {
namespace {

using Names = std::vector<std::string>;

struct Row {
  const char* session;  // what the row stands for
  Names names;          // what GLib gives for it
  Names page;
  Names dictionaries;
};

TEST(SessionLanguages, TheSessionsLocaleNamesGiveTagsAndDictionaries) {
  const Row rows[] = {
      {"LANG=de_DE.UTF-8", {"de_DE.UTF-8", "de_DE", "de.UTF-8", "de", "C"}, {"de-DE", "de"}, {"de_DE", "de"}},
      {"LANG=C.UTF-8", {"C.UTF-8", "C", "C"}, {"en-US"}, {"en_US"}},
      {"LANG=POSIX", {"POSIX", "C"}, {"en-US"}, {"en_US"}},
      {"nothing set", {"C"}, {"en-US"}, {"en_US"}},
      {"LANGUAGE=fr_FR:de LANG=C.UTF-8",
       {"fr_FR", "fr", "de", "C"},
       {"fr-FR", "fr", "de"},
       {"fr_FR", "fr", "de"}},
      {"LANG=de_DE@euro", {"de_DE@euro", "de@euro", "de_DE", "de", "C"}, {"de-DE", "de"}, {"de_DE", "de"}},
      {"LANG=sr_RS.UTF-8@latin",
       {"sr_RS.UTF-8@latin", "sr_RS@latin", "sr.UTF-8@latin", "sr@latin", "sr_RS.UTF-8", "sr_RS", "sr.UTF-8",
        "sr", "C"},
       {"sr-Latn-RS", "sr-Latn", "sr-RS", "sr"},
       {"sr_RS", "sr"}},
      {"LANG=ca_ES.UTF-8@valencia",
       {"ca_ES.UTF-8@valencia", "ca_ES@valencia", "ca.UTF-8@valencia", "ca@valencia", "ca_ES.UTF-8", "ca_ES",
        "ca.UTF-8", "ca", "C"},
       {"ca-ES-valencia", "ca-valencia", "ca-ES", "ca"},
       {"ca_ES", "ca"}},
      {"LANGUAGE=es_419:uz_UZ@cyrillic:sd_IN@devanagari",
       {"es_419", "es", "uz_UZ@cyrillic", "uz@cyrillic", "uz_UZ", "uz", "sd_IN@devanagari", "sd@devanagari",
        "sd_IN", "sd", "C"},
       {"es-419", "es", "uz-Cyrl-UZ", "uz-Cyrl", "uz-UZ", "uz", "sd-Deva-IN", "sd-Deva", "sd-IN", "sd"},
       {"es_419", "es", "uz_UZ", "uz", "sd_IN", "sd"}},
      // Three-letter languages; a user's odd case is put right.
      {"LANGUAGE=fil_PH:EN_gb",
       {"fil_PH", "fil", "EN_gb", "EN"},
       {"fil-PH", "fil", "en-GB", "en"},
       {"fil_PH", "fil", "EN_gb", "EN"}},
      // Names that are no locale give no tag; the spell checker is handed
      // them as before, and finds no dictionary for them.
      {"LANGUAGE=c:english:de_Deutschland:x:nl_NL",
       {"c", "english", "de_Deutschland", "x", "nl_NL", "nl"},
       {"nl-NL", "nl"},
       {"c", "english", "de_Deutschland", "x", "nl_NL", "nl"}},
      {"a repeated language",
       {"de_DE", "de", "en_US", "de_DE.UTF-8", "de"},
       {"de-DE", "de", "en-US"},
       {"de_DE", "de", "en_US"}},
  };
  for (const Row& row : rows) {
    const SessionLanguages languages = session_languages(row.names);
    EXPECT_EQ(languages.page, row.page) << row.session;
    EXPECT_EQ(languages.dictionaries, row.dictionaries) << row.session;
  }
}

}  // namespace
}  // namespace quarnel::window
