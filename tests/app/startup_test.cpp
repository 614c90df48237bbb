/*
 * Checks the start-up path around the application: building the context on a thread of its own,
 * and ending the process with status 101 when a step fails. The failing cases are death tests,
 * since `start` and `build_context` may end the process instead of returning; each runs in a child
 * process whose status and error output are compared.
 */
#include "app/startup.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <stdexcept>

#include "fake_platform.hpp"
#include "support/panic.hpp"

namespace quarnel::app {
namespace {

// Has the form of the platform factory that `start` takes as its last argument.
std::expected<std::unique_ptr<platform::Platform>, Error> fake() {
  return std::make_unique<testing::FakePlatform>();
}

context::Context small_context() {
  context::Context ctx;
  ctx.config.productName = "Test";
  return ctx;
}

TEST(Startup, ContextIsBuiltOnANamedThreadWith8MiBOfStack) {
  std::size_t stack = 0;
  std::string name;
  // The attributes are read inside the callback because they describe the calling thread, here the
  // one that `build_context` started.
  const auto ctx = build_context([&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    name = current_thread_name();
    return small_context();
  });
  EXPECT_EQ(stack, 8u * 1024 * 1024);
  // These 15 characters are the most that Linux keeps for a thread's name.
  EXPECT_EQ(name, "gen-app-context");
  EXPECT_EQ(ctx.config.productName, "Test");
}

TEST(StartupDeathTest, ThreadThatCannotStart) {
  // This style runs the test binary anew for the child instead of only forking, which suits code
  // that starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The plus turns the lambda into a plain function pointer. It reports EAGAIN, code 11 in the
  // expected text, without starting a thread.
  const auto refuse = +[](pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; };
  // The entry point turns the panic into the exit status, as start() does.
  const auto run = [&] {
    try {
      build_context(&small_context, refuse);
    } catch (const Panic&) {
      exit_after_panic();
    }
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(101),
              "thread 'main' panicked at .*startup.cpp:[0-9]+:[0-9]+:\n"
              "unable to create thread with 8MiB stack: Os \\{ code: 11, message: \"Resource temporarily "
              "unavailable\" \\}");
}

TEST(StartupDeathTest, PanicWhileBuildingTheContext) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto boom = []() -> context::Context { panic("bad built-in URL"); };
  // Needs no handler around it: `build_context` ends the process itself, after the thread's report
  // and a second line of its own.
  EXPECT_EXIT(build_context(boom), ::testing::ExitedWithCode(101),
              "thread 'gen-app-context' panicked at .*\nbad built-in URL\n"
              "the generated application context panicked during creation\n$");
}

TEST(StartupDeathTest, RunFailureIsReportedWithItsDebugForm) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Refuses : CommandGroup {
    std::string_view name() const override { return "shell"; }
    std::expected<void, std::string> initialize(GroupHost&, const nlohmann::json&) override {
      return std::unexpected("no opener");
    }
  };
  EXPECT_EXIT(
      {
        Builder builder;
        builder.group(std::make_unique<Refuses>());
        start(builder, &small_context, fake);
      },
      ::testing::ExitedWithCode(101), "error while running application: Plugin\\(\"no opener\"\\)");
}

TEST(StartupDeathTest, SetupFailureEndsWith101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto two_mains = [] {
    context::Context ctx = small_context();
    // Both entries are default-made and so share the label `main`.
    ctx.config.app.windows.resize(2);
    return ctx;
  };
  EXPECT_EXIT(
      {
        Builder builder;
        start(builder, two_mains, fake);
      },
      ::testing::ExitedWithCode(101), "Failed to setup app: a window with label `main` already exists");
}

// A C++ exception that is not a panic (a library's, say) ends the program
// like a panic: a report and 101, never std::terminate's abort (134).
TEST(StartupDeathTest, AnExceptionThatIsNotAPanicEndsWith101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The first entry spells out the pair type, from which the list's element type is deduced; the
  // second can then be bare braces. An int has no message, hence the fixed text.
  const auto cases = {
      std::pair<std::function<void(App&)>, const char*>{
          [](App&) { throw std::runtime_error("disk on fire"); }, "uncaught exception: disk on fire"},
      {[](App&) { throw 42; }, "uncaught exception: an exception of an unknown type"},
  };
  for (const auto& [thrower, report] : cases) {
    EXPECT_EXIT(
        {
          Builder builder;
          builder.setup([&](App& app) -> std::expected<void, Error> {
            // Throws from within set-up, so the exception has to pass through the running
            // application before `start` can report it.
            thrower(app);
            return {};
          });
          start(builder, &small_context, fake);
        },
        ::testing::ExitedWithCode(101), std::string("thread 'main' panicked at .*\n") + report);
  }
}

}  // namespace
}  // namespace quarnel::app
