#include "app/startup.hpp"

#include <chrono>
#include <cstdio>
#include <exception>
#include <source_location>
#include <string_view>

#include "support/log.hpp"
#include "support/panic.hpp"

namespace quarnel::app {

context::Context build_context(const ContextFactory& make, quarnel::detail::CreateFn create) {
  auto handle = spawn_thread<context::Context>(kContextThreadName, kContextThreadStackSize, make, create);
  if (!handle) panic("unable to create thread with 8MiB stack: " + handle.error().debug());
  auto context = handle->join();
  if (!context) {
    // The thread's own report is already out; end here rather than unwinding
    // into the main thread.
    std::fputs("the generated application context panicked during creation\n", stderr);
    exit_after_panic();
  }
  return std::move(*context);
}

namespace {

double milliseconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Reports an exception that is not a panic as a panic of the main thread
// and ends with the panic status.
[[noreturn]] void report_unexpected(std::string_view what,
                                    std::source_location where = std::source_location::current()) {
  std::fputs(
      panic_report(current_thread_name(), std::string("uncaught exception: ") + std::string(what), where)
          .c_str(),
      stderr);
  exit_after_panic();
}

}  // namespace

int start(Builder& builder, const ContextFactory& make, const PlatformFactory& make_platform) {
  try {
    const auto began = std::chrono::steady_clock::now();
    log::debug("building the application context");
    auto context = build_context(make);
    log::debug("application context built ({:.1f} ms)", milliseconds_since(began));
    auto platform = make_platform();
    if (!platform) panic("error while running application: " + platform.error().debug());
    log::debug("window shell started ({:.1f} ms)", milliseconds_since(began));
    auto status = builder.run(std::move(context), std::move(*platform));
    if (!status) panic("error while running application: " + status.error().debug());
    log::debug("exiting with status {}", *status);
    return *status;
  } catch (const Panic&) {
    exit_after_panic();
  } catch (const std::exception& e) {
    // Anything else that escapes ends the same way, with a report, rather
    // than in std::terminate's abort.
    report_unexpected(e.what());
  } catch (...) {
    report_unexpected("an exception of an unknown type");
  }
}

}  // namespace quarnel::app
