// The session's languages, read from GLib, for the page (navigator.language,
// navigator.languages, Accept-Language, Intl) and the spell checker.

#include "window/languages.hpp"

#include <fmt/ranges.h>

#include <string>
#include <vector>

#include "support/log.hpp"
#include "window/platform/gtk/gtk_platform.hpp"

namespace quarnel::platform::gtk {

window::SessionLanguages session_languages() {
  // GLib's list follows LANGUAGE (even under the C locale, unlike gettext),
  // then LC_ALL, LC_MESSAGES and LANG, with each name's fallbacks.
  std::vector<std::string> names;
  for (const gchar* const* name = g_get_language_names(); *name; ++name) names.emplace_back(*name);
  return window::session_languages(names);
}

void speak_session_languages(WebKitWebContext* context) {
  // Left alone, the engine hands the page the first name GLib lists, made
  // lower case: "c" under C.UTF-8, which no BCP 47 parser takes. Set before
  // the context starts its first page process, which reads it at start.
  const std::vector<std::string> tags = session_languages().page;
  webkit_web_context_set_preferred_languages(context, c_strings(tags).data());
  log::debug("the page's languages: {}", fmt::join(tags, ", "));
}

}  // namespace quarnel::platform::gtk
