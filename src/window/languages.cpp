#include "window/languages.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "support/ascii.hpp"

namespace quarnel::window {
namespace {

bool all_of(std::string_view s, bool (*test)(char32_t)) {
  return std::ranges::all_of(s, [test](char c) { return test(static_cast<unsigned char>(c)); });
}

void add_once(std::vector<std::string>& list, std::string value) {
  if (!value.empty() && std::ranges::find(list, value) == list.end()) list.push_back(std::move(value));
}

}  // namespace

std::string bcp47_tag(std::string_view name) {
  // language[_territory][.codeset][@modifier]
  std::string_view modifier;
  if (const auto at = name.find('@'); at != std::string_view::npos) {
    modifier = name.substr(at + 1);
    name = name.substr(0, at);
  }
  name = name.substr(0, name.find('.'));
  std::string_view territory;
  if (const auto underscore = name.find('_'); underscore != std::string_view::npos) {
    territory = name.substr(underscore + 1);
    name = name.substr(0, underscore);
  }
  // ISO 639 codes, the only ones locale names use. "C" and "POSIX" are no
  // language, and neither is anything else of another shape.
  if (name.size() < 2 || name.size() > 3 || !all_of(name, support::is_ascii_alpha)) return "";
  std::string tag = support::to_ascii_lowercase(name);

  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kScripts{
      {{"latin", "Latn"}, {"cyrillic", "Cyrl"}, {"devanagari", "Deva"}}};
  const std::string lower_modifier = support::to_ascii_lowercase(modifier);
  for (const auto& [modifier_name, script] : kScripts)
    if (lower_modifier == modifier_name) tag += "-" + std::string(script);

  if (!territory.empty()) {
    // An ISO 3166 code or a UN M.49 area ("es_419"); a territory of another
    // shape makes the whole name doubtful.
    if (territory.size() == 2 && all_of(territory, support::is_ascii_alpha)) {
      tag += "-";
      for (const char c : territory) tag += support::to_ascii_upper(c);
    } else if (territory.size() == 3 && all_of(territory, support::is_ascii_digit)) {
      tag += "-" + std::string(territory);
    } else {
      return "";
    }
  }
  if (lower_modifier == "valencia") tag += "-valencia";
  return tag;
}

SessionLanguages session_languages(const std::vector<std::string>& locale_names) {
  SessionLanguages languages;
  for (const auto& name : locale_names) {
    add_once(languages.page, bcp47_tag(name));
    const std::string dictionary = name.substr(0, name.find_first_of(".@"));
    if (dictionary != "C" && dictionary != "POSIX") add_once(languages.dictionaries, dictionary);
  }
  if (languages.page.empty()) languages.page.emplace_back("en-US");
  if (languages.dictionaries.empty()) languages.dictionaries.emplace_back("en_US");
  return languages;
}

}  // namespace quarnel::window
