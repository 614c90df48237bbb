#pragma once
// Unrecoverable failures ("panics"). A panic writes a report naming the
// current thread and the source location to standard error and then unwinds
// as a `Panic` exception to the nearest boundary that knows how to end the
// process (the entry point, the run loop, or the start-up thread's join).

#include <source_location>
#include <string>
#include <string_view>

namespace quarnel {

// Deliberately not derived from std::exception: generic `catch (const
// std::exception&)` blocks must not swallow a panic.
struct Panic {
  std::string message;
};

// Exit status of a process that ends because of a panic.
inline constexpr int kPanicExitStatus = 101;

[[noreturn]] void panic(std::string message, std::source_location where = std::source_location::current());

// The report line format, exposed for tests: "thread '<name>' panicked at
// <file>:<line>:<column>:\n<message>\n".
std::string panic_report(std::string_view thread_name, std::string_view message,
                         const std::source_location& where);

// The name of the calling thread as the OS knows it ("main" for the main
// thread, "<unnamed>" when the thread has none).
std::string current_thread_name();

// Flushes the standard streams and ends the process with status 101 without
// running destructors of other threads' state.
[[noreturn]] void exit_after_panic();

}  // namespace quarnel
