// The real window shell (GTK + WebKitGTK) under a virtual X server, against
// pages from the fixture server on 127.0.0.1. Each test runs in its own
// process (ctest), with a timeout as watchdog.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <thread>

#include "app/app.hpp"
#include "harness.hpp"
#include "support/panic.hpp"
#include "window/platform/platform.hpp"
#include "window/window_events.hpp"

namespace quarnel::app {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;

using testing::fixture_url;
using testing::gtk;
using testing::messages_until_end;

// The window asked for here carries the label `main`, the one tests below close, list and
// duplicate.
context::Context window_context(const std::string& page) {
  return testing::fixture_context(page, "Quarnel Test", /*centred=*/true);
}

std::string name_of(const RunEvent& e) {
  if (std::holds_alternative<run_event::Ready>(e)) return "Ready";
  if (const auto* w = std::get_if<run_event::WindowEvent>(&e)) return window::to_page_event(w->event).name;
  if (std::holds_alternative<run_event::ExitRequested>(e)) return "ExitRequested";
  if (std::holds_alternative<run_event::Exit>(e)) return "Exit";
  return "other";
}

// Runs the app until the page's first script message, which `check` reads;
// then quits.
json run_until_message(Builder& builder, context::Context ctx, std::string* page_url = nullptr) {
  // The callbacks below hold these locals by reference. That works because run() returns only once
  // the loop has ended, so they outlive every use of them.
  json message;
  App* app = nullptr;
  builder.setup([&](App& a) {
    app = &a;
    return std::expected<void, Error>{};
  });
  // The text must be JSON: json::parse throws on anything else. A page that never posts keeps the
  // loop running until the ctest timeout.
  builder.on_ipc_message([&](platform::WebviewId, std::string text, std::string url) {
    message = json::parse(text);
    if (page_url) *page_url = url;
    app->quit();
  });
  // EXPECT and not ASSERT, since ASSERT returns without a value and this function has one to
  // return. Without a message the result stays a null json.
  EXPECT_EQ(builder.run(std::move(ctx), gtk()), 0);
  return message;
}

TEST(Integration, IpcPostMessageReachesTheNativeSide) {
  Builder builder;
  std::string page_url;
  // The text spans several lines: it must arrive whole, and apart from the
  // URL of the page that posted it.
  const json m = run_until_message(builder, window_context("ipc.html"), &page_url);
  EXPECT_EQ(page_url, fixture_url("ipc.html"));
  EXPECT_EQ(m["type"], "function");
  EXPECT_EQ(m["frozen"], true);
  EXPECT_EQ(m["configurable"], false);
  EXPECT_EQ(m["replaced"], false);
  EXPECT_EQ(m["href"], fixture_url("ipc.html"));
}

// The page's URL changes between the posts, so "c" must carry ?second although the page has moved
// on to ?third#end by the last one. Reading the URL at delivery instead of at posting would pair
// early messages with a later address.
TEST(Integration, MessagesPostedInOneTaskArriveInOrderWithTheUrlEachWasPostedAt) {
  Builder builder;
  const std::vector<std::string> seen = messages_until_end(builder, window_context("ipc-in-one-task.html"));
  const std::string page = fixture_url("ipc-in-one-task.html");
  EXPECT_THAT(seen, ElementsAre("a " + page, "b " + page, "c " + page + "?second", "d " + page + "?second",
                                "end " + page + "?third#end"));
}

TEST(Integration, NewWindowRequestsOpenNothing) {
  Builder builder;
  std::vector<std::string> windows_at_end;
  // The list is overwritten at each event and left alone at the two exit events, so what remains
  // is the state just before shutdown, not that of a program already taking its windows down.
  builder.on_run_event([&](App& app, RunEvent& e) {
    if (std::holds_alternative<run_event::ExitRequested>(e) || std::holds_alternative<run_event::Exit>(e))
      return;
    windows_at_end = app.window_labels();
  });
  const json m = run_until_message(builder, window_context("open.html"));
  // The page sends the result as text, so this is the string "null" and not a JSON null.
  EXPECT_EQ(m["opened"], "null");
  // The page stayed where it was and no second window exists.
  EXPECT_EQ(m["href"], fixture_url("open.html"));
  EXPECT_THAT(windows_at_end, ElementsAre("main"));
}

TEST(Integration, CustomSchemesAndInitScriptsReachEveryWebview) {
  Builder builder;
  builder.init_script({"window.__testInit = 42;", true});
  builder.register_uri_scheme(
      "test", [](platform::WebviewId, bridge::SchemeRequest req, platform::SchemeResponder respond) {
        bridge::SchemeResponse res;
        res.headers = {{"Content-Type", "text/plain"},
                       {"Access-Control-Allow-Origin", "*"},
                       {"Access-Control-Expose-Headers", "X-Answer"},
                       {"X-Answer", "yes"}};
        const std::vector<std::uint8_t> body = req.read_body();
        // This branch answers within the handler itself, the other from a thread, so both ways of
        // responding are covered. Only the length goes back: 3 * 1024 * 1024 bytes give the text
        // "3145728".
        if (req.uri == "test://localhost/size") {
          const std::string size = std::to_string(body.size());
          res.body.assign(size.begin(), size.end());
          respond(std::move(res));
          return;
        }
        // Null when the request has no such header. With it, a POST of "abc" gives "POST abc
        // probe-1".
        const std::string* probe = req.header("x-probe");
        const std::string text =
            req.method + " " + std::string(body.begin(), body.end()) + " " + (probe ? *probe : "no probe");
        res.body.assign(text.begin(), text.end());
        // Answered from another thread: the platform completes it on the main one.
        std::thread([respond = std::move(respond), res = std::move(res)]() mutable {
          // The lambda is mutable so that res can be moved out; a const capture would be copied.
          // The thread owns both values, as the handler has returned by the time it may run.
          respond(std::move(res));
        }).detach();
      });
  const json m = run_until_message(builder, window_context("scheme.html"));
  EXPECT_EQ(m["init"], 42);
  EXPECT_EQ(m["echo"]["status"], 200);
  EXPECT_EQ(m["echo"]["type"], "text/plain");
  EXPECT_EQ(m["echo"]["probe"], "yes");
  EXPECT_EQ(m["echo"]["text"], "POST abc probe-1");
  EXPECT_EQ(m["size"], std::to_string(3 * 1024 * 1024));
  // The frame sees neither the message function nor the init script's variable.
  EXPECT_EQ(m["frame"]["ipc"], "undefined");
  EXPECT_EQ(m["frame"]["init"], "undefined");
}

TEST(Integration, ClosingTheWindowFromCodeEndsTheLoopWithStatusZero) {
  Builder builder;
  std::vector<std::string> events;
  // Other events, such as focus or size changes, are left out so that the exact order can be
  // compared.
  builder.on_run_event([&](App&, RunEvent& e) {
    const std::string name = name_of(e);
    if (name == "Ready" || name == "bridge://close-requested" || name == "bridge://destroyed" ||
        name == "ExitRequested" || name == "Exit")
      events.push_back(name);
  });
  // Closing is asked for during setup, yet Ready is still expected first. Closing the last window
  // then passes through ExitRequested before Exit.
  builder.setup([](App& app) { return app.close_window("main"); });
  EXPECT_EQ(builder.run(window_context("index.html"), gtk()), 0);
  EXPECT_THAT(events, ElementsAre("Ready", "bridge://close-requested", "bridge://destroyed", "ExitRequested",
                                  "Exit"));
}

TEST(Integration, TerminationSignalQuitsThroughTheQuitPath) {
  Builder builder;
  std::vector<std::string> events;
  builder.on_run_event([&](App&, RunEvent& e) {
    const std::string name = name_of(e);
    if (name == "Ready" || name == "ExitRequested" || name == "Exit") events.push_back(name);
  });
  // A copy kept outside the App, so that it can still be used after run() has returned.
  platform::MainThread main_thread;
  builder.setup([&](App& a) {
    main_thread = a.main_thread();
    // raise() signals the calling thread, here a worker, so the quit has to find its way to the
    // main loop from there.
    std::thread([] { std::raise(SIGTERM); }).detach();
    return std::expected<void, Error>{};
  });
  EXPECT_EQ(builder.run(window_context("index.html"), gtk()), 0);
  // Unlike closing the last window, this path has no ExitRequested.
  EXPECT_THAT(events, ElementsAre("Ready", "Exit"));

  // The loop (and the application) is gone: a worker's message fails cleanly.
  std::optional<std::expected<void, Error>> late;
  // The join makes the result visible here before it is read. The optional tells a post that was
  // never tried from one that returned an error.
  std::thread([&] { late = main_thread.post([] {}); }).join();
  ASSERT_TRUE(late);
  ASSERT_FALSE(*late);
  EXPECT_EQ(late->error().message(), "the event loop has been closed");
}

TEST(Integration, WorkerThreadsReachTheMainThread) {
  Builder builder;
  std::thread::id ran_on;
  builder.setup([&](App& app) {
    std::thread([&app, &ran_on] {
      // The job itself quits the loop, so run() cannot end normally before the job has run.
      auto ok = app.run_on_main_thread([&app, &ran_on] {
        ran_on = std::this_thread::get_id();
        app.quit();
      });
      EXPECT_TRUE(ok);
    }).detach();
    return std::expected<void, Error>{};
  });
  EXPECT_EQ(builder.run(window_context("index.html"), gtk()), 0);
  // The test's thread called run() and is therefore the main one. A job that never ran leaves a
  // default id, which equals no running thread's.
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(IntegrationDeathTest, SetupFailureInsideTheLoopEndsWith101WithoutExit) {
  // The child process starts the program afresh and runs this test from its top, instead of
  // forking a process that may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        context::Context ctx = window_context("index.html");
        ctx.config.app.windows.push_back(ctx.config.app.windows[0]);
        Builder builder;
        builder.on_run_event([](App&, RunEvent& e) {
          // Written to stderr because the parent sees nothing of the child but its exit status and
          // that stream.
          if (std::holds_alternative<run_event::Exit>(e)) std::fputs("Exit delivered\n", stderr);
        });
        try {
          (void)builder.run(std::move(ctx), gtk());
        } catch (const Panic&) {
          // Turns the panic into the exit status 101 expected below.
          exit_after_panic();
        }
      },
      ::testing::ExitedWithCode(101),
      // The engine's sandbox helper may still say something of its own as the
      // process goes down; what matters is the panic and no Exit after it.
      ::testing::AllOf(
          ::testing::ContainsRegex(
              "panicked at .*\nFailed to setup app: a window with label `main` already exists\n"),
          ::testing::Not(::testing::HasSubstr("Exit delivered"))));
}

}  // namespace
}  // namespace quarnel::app
