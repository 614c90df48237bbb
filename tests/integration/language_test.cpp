// The page's languages under the session's locale: navigator.language and
// the Accept-Language header the fixture server saw are BCP 47 tags from
// LANGUAGE, LC_ALL, LC_MESSAGES and LANG, in that order of precedence, the
// header with the session's other languages after the first; Intl takes
// them. navigator.languages holds the first alone: the engine gives pages no
// more of the user's languages than that, so they cannot tell users apart by
// them. The locales need not be installed: GLib reads the names from the
// environment alone.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include "harness.hpp"

namespace quarnel::app {
namespace {

struct LanguageRow {
  const char* name;
  std::map<std::string, std::string> environment;
  std::string language;
  std::string accept_language;
};

void PrintTo(const LanguageRow& row, std::ostream* out) { *out << row.name; }

class PageLanguages : public ::testing::TestWithParam<LanguageRow> {};

TEST_P(PageLanguages, FollowTheSessionsLocale) {
  const LanguageRow& row = GetParam();
  for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) unsetenv(variable);
  for (const auto& [variable, value] : row.environment) setenv(variable.c_str(), value.c_str(), 1);

  Builder builder;
  testing::Reports reports({"languages"});
  reports.install(builder);
  ASSERT_EQ(builder.run(testing::fixture_context("languages.html", "Quarnel Language Test"), testing::gtk()),
            0);
  const auto& seen = reports["languages"];
  EXPECT_EQ(seen["language"], row.language);
  EXPECT_EQ(seen["languages"], std::vector<std::string>{row.language});
  EXPECT_EQ(seen["acceptLanguage"], row.accept_language);
  EXPECT_EQ(seen["intl"], row.language) << "Intl did not take the page's languages";
}

INSTANTIATE_TEST_SUITE_P(
    Locales, PageLanguages,
    ::testing::Values(LanguageRow{"C_UTF8", {{"LANG", "C.UTF-8"}}, "en-US", "en-US"},
                      LanguageRow{"POSIX", {{"LANG", "POSIX"}}, "en-US", "en-US"},
                      LanguageRow{"Unset", {}, "en-US", "en-US"},
                      LanguageRow{"German", {{"LANG", "de_DE.UTF-8"}}, "de-DE", "de-DE,de;q=0.90"},
                      LanguageRow{"LanguageList",
                                  {{"LANGUAGE", "fr_CA:fr:de_DE"}, {"LANG", "C.UTF-8"}},
                                  "fr-CA",
                                  "fr-CA,fr;q=0.90,de-DE;q=0.80,de;q=0.70"},
                      LanguageRow{"LcAllBeforeLang",
                                  {{"LC_ALL", "pt_BR.UTF-8"}, {"LANG", "de_DE.UTF-8"}},
                                  "pt-BR",
                                  "pt-BR,pt;q=0.90"},
                      LanguageRow{"EuroModifier", {{"LANG", "de_AT@euro"}}, "de-AT", "de-AT,de;q=0.90"},
                      LanguageRow{"LatinScript",
                                  {{"LANG", "sr_RS.UTF-8@latin"}},
                                  "sr-Latn-RS",
                                  "sr-Latn-RS,sr-Latn;q=0.90,sr-RS;q=0.80,sr;q=0.70"}),
    [](const ::testing::TestParamInfo<LanguageRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quarnel::app
