#pragma once
// The start-up sequence shared by the program and its tests: build the
// application context on its own thread, then run the builder with it.

#include <functional>

#include "app/app.hpp"
#include "context/context.hpp"
#include "support/thread.hpp"

namespace quarnel::app {

inline constexpr std::size_t kContextThreadStackSize = 8 * 1024 * 1024;
// Says what the thread does; Linux keeps 15 bytes of a thread name.
inline constexpr const char* kContextThreadName = "gen-app-context";

using ContextFactory = std::function<context::Context()>;

// Builds the context on a thread with an 8 MiB stack. Panics when the thread
// cannot be started; when building the context panics, writes the extra line
// and ends the process with status 101.
context::Context build_context(const ContextFactory& make,
                               quarnel::detail::CreateFn create = &pthread_create);

using PlatformFactory = std::function<std::expected<std::unique_ptr<platform::Platform>, Error>()>;

// The whole start-up: context thread, then the window shell (made on the main
// thread, after the context), then run. Returns the exit status; every panic
// on the way ends the process with status 101 instead.
int start(Builder& builder, const ContextFactory& make, const PlatformFactory& make_platform);

}  // namespace quarnel::app
