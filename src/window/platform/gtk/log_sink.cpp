// The program's log, written through GLib's structured logging under the
// domain "quarnel": G_MESSAGES_DEBUG=all (or =quarnel) shows debug and info
// lines, and every line goes to standard error (or the journal), as other
// GTK programs' do.

#include <glib.h>

#include "support/log.hpp"
#include "window/platform/platform.hpp"

namespace quarnel::platform {
namespace {

GLogLevelFlags glib_level(log::Level level) {
  switch (level) {
    case log::Level::Debug:
      return G_LOG_LEVEL_DEBUG;
    case log::Level::Info:
      return G_LOG_LEVEL_INFO;
    case log::Level::Warning:
      return G_LOG_LEVEL_WARNING;
    // GLib's "error" level aborts the process; "critical" is its error that
    // does not.
    case log::Level::Error:
      return G_LOG_LEVEL_CRITICAL;
  }
  return G_LOG_LEVEL_MESSAGE;
}

const char* priority(log::Level level) {
  switch (level) {
    case log::Level::Debug:
      return "7";
    case log::Level::Info:
      return "6";
    case log::Level::Warning:
      return "4";
    case log::Level::Error:
      return "3";
  }
  return "5";
}

bool glib_enabled(log::Level level) {
  return !g_log_writer_default_would_drop(glib_level(level), log::kDomain);
}

void glib_write(log::Level level, std::string_view message) {
  const GLogField fields[] = {
      {"GLIB_DOMAIN", log::kDomain, -1},
      {"PRIORITY", priority(level), -1},
      {"MESSAGE", message.data(), static_cast<gssize>(message.size())},
  };
  g_log_structured_array(glib_level(level), fields, G_N_ELEMENTS(fields));
}

}  // namespace

void connect_logging() {
  // Debug and info lines too go to standard error, never into the output
  // of a program that may be piped.
  g_log_writer_default_set_use_stderr(TRUE);
  log::set_sink({glib_enabled, glib_write});
}

}  // namespace quarnel::platform
