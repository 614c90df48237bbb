#include "support/panic.hpp"

#include <fmt/format.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace quarnel {

std::string current_thread_name() {
  // The main thread's OS name is the program name; reports call it "main" so
  // that they read the same whatever the executable is called.
  if (static_cast<pid_t>(syscall(SYS_gettid)) == getpid()) return "main";
  char name[32] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0') return "<unnamed>";
  return name;
}

std::string panic_report(std::string_view thread_name, std::string_view message,
                         const std::source_location& where) {
  return fmt::format("thread '{}' panicked at {}:{}:{}:\n{}\n", thread_name, where.file_name(), where.line(),
                     where.column(), message);
}

void panic(std::string message, std::source_location where) {
  const std::string report = panic_report(current_thread_name(), message, where);
  std::fputs(report.c_str(), stderr);
  std::fflush(stderr);
  throw Panic{std::move(message)};
}

void exit_after_panic() {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(kPanicExitStatus);
}

}  // namespace quarnel
