#pragma once
// The program's log: four levels under the log domain "quarnel", formatted
// with fmt. The core writes through this facade without knowing where lines
// go; the window shell connects it to the desktop's logging (GLib's
// structured log, where G_MESSAGES_DEBUG=all or =quarnel shows debug and info
// lines). Until then warnings and errors go to standard error.
//
// Lines never carry secrets or page data: no invoke key, no payload. Text
// that comes from outside is passed as an argument, and control characters
// in it are escaped, so it cannot forge a line of its own.

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>

namespace quarnel::log {

inline constexpr const char* kDomain = "quarnel";

enum class Level { Debug, Info, Warning, Error };

struct Sink {
  // Whether a line of this level would be shown (to skip formatting it).
  bool (*enabled)(Level level);
  void (*write)(Level level, std::string_view message);
};

// Replaces where lines go; the default sink shows warnings and errors on
// standard error. Call once, early, before other threads log.
void set_sink(Sink sink);
bool enabled(Level level);
void write(Level level, std::string_view message);

// `text` with control characters escaped (\n, \t, \xNN), for outside text.
std::string escape(std::string_view text);

template <typename... Args>
void at(Level level, fmt::format_string<Args...> format, Args&&... args) {
  if (enabled(level)) write(level, fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
void debug(fmt::format_string<Args...> format, Args&&... args) {
  at(Level::Debug, format, std::forward<Args>(args)...);
}
template <typename... Args>
void info(fmt::format_string<Args...> format, Args&&... args) {
  at(Level::Info, format, std::forward<Args>(args)...);
}
template <typename... Args>
void warning(fmt::format_string<Args...> format, Args&&... args) {
  at(Level::Warning, format, std::forward<Args>(args)...);
}
template <typename... Args>
void error(fmt::format_string<Args...> format, Args&&... args) {
  at(Level::Error, format, std::forward<Args>(args)...);
}

}  // namespace quarnel::log
