#include "app/startup.hpp"

#include <chrono>
#include <cstdio>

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
  }
}

}  // namespace quarnel::app
