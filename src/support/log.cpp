/*
 * Sends log lines through two replaceable function pointers, which start out printing warnings and
 * errors to standard error. Each pointer is atomic but the pair is not, so a line logged during
 * set_sink could be tested by one sink and written by the other.
 */
#include "support/log.hpp"

#include <atomic>
#include <cstdio>

namespace quarnel::log {
namespace {

bool default_enabled(Level level) { return level >= Level::Warning; }

void default_write(Level level, std::string_view message) {
  const char* name = level == Level::Error ? "ERROR" : "WARNING";
  // The explicit precision is needed because a string_view need not end in a null byte.
  std::fprintf(stderr, "%s-%s: %.*s\n", kDomain, name, static_cast<int>(message.size()), message.data());
}

std::atomic<bool (*)(Level)> g_enabled{default_enabled};
std::atomic<void (*)(Level, std::string_view)> g_write{default_write};

}  // namespace

void set_sink(Sink sink) {
  g_enabled = sink.enabled;
  g_write = sink.write;
}

bool enabled(Level level) { return g_enabled.load()(level); }

void write(Level level, std::string_view message) { g_write.load()(level, message); }

// Doubling backslashes keeps a literal backslash-n distinct from an escaped newline.
std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\\')
      out += "\\\\";
    else if (byte < 0x20 || byte == 0x7f)
      out += fmt::format("\\x{:02x}", byte);
    else
      out += c;
  }
  return out;
}

}  // namespace quarnel::log
