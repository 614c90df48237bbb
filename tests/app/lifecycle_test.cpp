/*
 * Drives whole application runs on FakePlatform and checks the order of run events, the exit
 * status and what the platform was asked to do. A test sets up a Builder, then calls run, directly
 * or through run_app, which blocks on the test's thread until the loop ends. The setup callback
 * runs inside that call, with the windows made and the platform's event sink set, so most tests
 * act from there. Run takes ownership of the platform, so a test keeps a raw pointer for use
 * during the run or the shared record for use after it. A run that nobody stops ends with -1 after
 * the fake queue's grace period.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <tuple>

#include "app/app.hpp"
#include "fake_platform.hpp"
#include "support/panic.hpp"
#include "window/window_events.hpp"

namespace quarnel::app {
namespace {

using ::testing::ElementsAre;
using testing::FakePlatform;

// The single window keeps its default label, which the tests rely on being "main". FakePlatform
// loads nothing and only stores the URL, so no server has to listen at the address.
context::Context test_context() {
  context::Context ctx;
  ctx.config.build.frontendDist = *support::Url::parse("http://127.0.0.1:9/");
  ctx.config.app.windows.push_back(context::WindowConfig{});
  ctx.config.app.windows[0].title = "Test";
  return ctx;
}

// Names the run events in the order they arrive.
std::string describe(const RunEvent& e) {
  // The branches are chosen with if constexpr because ev has a different type in each
  // instantiation: ev.label and ev.code exist only in some of them, and a plain if would not
  // compile. An exit request with a code reads "ExitRequested(7)", one without reads
  // "ExitRequested".
  return std::visit(
      [](const auto& ev) -> std::string {
        using T = std::decay_t<decltype(ev)>;
        if constexpr (std::is_same_v<T, run_event::Ready>)
          return "Ready";
        else if constexpr (std::is_same_v<T, run_event::WindowEvent>)
          return ev.label + ":" + window::to_page_event(ev.event).name;
        else if constexpr (std::is_same_v<T, run_event::ExitRequested>)
          return ev.code ? "ExitRequested(" + std::to_string(*ev.code) + ")" : "ExitRequested";
        else if constexpr (std::is_same_v<T, run_event::Exit>)
          return "Exit";
        else
          return "other";
      },
      e);
}

// What one run left behind. If the start fails before the loop runs, events stays empty and state
// keeps its initial value, since both are written only by the run event handler.
struct RunResult {
  std::vector<std::string> events;
  std::expected<int, Error> status = 0;
  LifecycleState state{};
};

// Runs an application on the fake platform; `on_event` may act on each event
// after it is recorded.
RunResult run_app(Builder& builder, context::Context ctx = test_context(),
                  std::function<void(App&, RunEvent&)> on_event = nullptr) {
  RunResult run;
  App* app_seen = nullptr;
  // The handler holds references to locals of this function, so the builder must not be run again
  // once run_app has returned.
  builder.on_run_event([&](App& app, RunEvent& e) {
    app_seen = &app;
    // Recorded before on_event acts, so an event that the callback sets off is listed after the
    // one that caused it.
    run.events.push_back(describe(e));
    if (on_event) on_event(app, e);
    // Read after on_event and overwritten by each event, so the value that remains belongs to the
    // last one, which is Exit in a run that ends normally.
    run.state = app.state();
  });
  // The platform is built on the calling thread, and its queue remembers that thread as the main
  // one. The call returns only when the loop is over, so the results are complete here.
  run.status = builder.run(std::move(ctx), std::make_unique<FakePlatform>());
  return run;
}

// Follows an unopposed close to its end: the fake turns close_window into a CloseRequested event,
// nobody holds it off, the window is destroyed, and losing the last window asks for an exit. That
// request carries no code, hence the bare "ExitRequested" and the status 0.
TEST(Lifecycle, ClosingTheLastWindowEndsWithStatusZero) {
  Builder builder;
  builder.setup([](App& app) { return app.close_window("main"); });
  const RunResult run = run_app(builder);
  EXPECT_THAT(run.events, ElementsAre("Ready", "main:bridge://close-requested", "main:bridge://destroyed",
                                      "ExitRequested", "Exit"));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.state, LifecycleState::Ending);  // as seen by the Exit handler
}

TEST(Lifecycle, HeldOffCloseKeepsTheWindowUntilQuit) {
  Builder builder;
  builder.setup([](App& app) { return app.close_window("main"); });
  const RunResult run = run_app(builder, test_context(), [](App& app, RunEvent& e) {
    // The close handle is tested as well as the event type, so a window event that comes without
    // one is passed over instead of dereferenced.
    if (auto* w = std::get_if<run_event::WindowEvent>(&e); w && w->close) {
      w->close->prevent_close();
      EXPECT_TRUE(app.window("main"));
      // Needed to end the run: with the close held off the window stays, and nothing else would
      // stop the loop.
      app.quit();
    }
  });
  // Quit goes straight to Exit: no destroy and no exit request first.
  EXPECT_THAT(run.events, ElementsAre("Ready", "main:bridge://close-requested", "Exit"));
  EXPECT_EQ(run.status, 0);
}

// The first request, with 7, is held off and a second, with 3, is made from inside the handler.
// The status is then 3, so a refused request leaves no trace in the result.
TEST(Lifecycle, HeldOffExitKeepsRunningUntilTheNextRequest) {
  Builder builder;
  builder.setup([](App& app) { return app.request_exit(7); });
  int requests = 0;
  const RunResult run = run_app(builder, test_context(), [&](App& app, RunEvent& e) {
    // The counter rises only for exit requests, because && skips it for other events. Without the
    // limit to the first one, the handler would refuse its own new request and ask again without
    // end.
    if (auto* x = std::get_if<run_event::ExitRequested>(&e); x && ++requests == 1) {
      x->api->prevent_exit();
      EXPECT_TRUE(app.request_exit(3));
    }
  });
  EXPECT_THAT(run.events, ElementsAre("Ready", "ExitRequested(7)", "ExitRequested(3)", "Exit"));
  EXPECT_EQ(run.status, 3);
}

TEST(Lifecycle, PostingAfterTheLoopEndedFailsWithoutCrashing) {
  Builder builder;
  App* app = nullptr;
  builder.setup([&](App& a) {
    app = &a;
    a.quit();
    return std::expected<void, Error>{};
  });
  // Optional around the result, so that an Exit event that never came (empty) can be told from a
  // post that was refused (an error inside).
  std::optional<std::expected<void, Error>> from_worker;
  run_app(builder, test_context(), [&](App& a, RunEvent& e) {
    // Only Exit is of interest. The worker is joined within the handler, so the application is
    // still alive while the worker uses it and the result is written before it is read below.
    if (!std::holds_alternative<run_event::Exit>(e)) return;
    // The loop has ended by the time Exit is delivered.
    std::thread([&] { from_worker = a.run_on_main_thread([] {}); }).join();
  });
  // These are ASSERTs because the next line would otherwise read an empty optional or the error of
  // a successful result.
  ASSERT_TRUE(from_worker);
  ASSERT_FALSE(*from_worker);
  EXPECT_EQ(from_worker->error().message(), "the event loop has been closed");
}

// Making the configured windows is part of setup, and a failure there is thrown as a Panic out of
// run instead of being returned as an error. Neither Ready nor Exit is delivered.
TEST(Lifecycle, SetupFailurePanicsWithoutExit) {
  Builder builder;
  context::Context ctx = test_context();
  // Pushing an element of the same vector is allowed by the standard, even when the vector has to
  // reallocate.
  ctx.config.app.windows.push_back(ctx.config.app.windows[0]);  // "main" twice
  std::vector<std::string> events;
  builder.on_run_event([&](App&, RunEvent& e) { events.push_back(describe(e)); });
  try {
    (void)builder.run(std::move(ctx), std::make_unique<FakePlatform>());
    // Reached only if run returned normally. FAIL records the failure and leaves the test
    // function.
    FAIL() << "expected a panic";
  } catch (const Panic& p) {
    EXPECT_EQ(p.message, "Failed to setup app: a window with label `main` already exists");
  }
  EXPECT_TRUE(events.empty());
}

// ---- The application menu ----

window::menu::Menu one_item_menu(std::string id) {
  window::menu::Menu menu;
  menu.submenus.push_back({"m", "Test", true, {{window::menu::NormalItem{std::move(id), "Item"}}}});
  return menu;
}

// Covers both outcomes of the menu callback. A menu that is built is installed exactly once, on
// the main thread. An error is returned from run with a prefix, unlike a setup failure, which
// panics.
TEST(Menu, BuiltBeforeTheLoopAndABuildErrorAbortsTheStart) {
  auto platform = std::make_unique<FakePlatform>();
  // Copied before the platform is moved into run, since the record is what remains readable when
  // the application has gone.
  const auto record = platform->record;
  Builder ok;
  ok.menu([](const context::Context&) { return one_item_menu("a"); });
  ok.setup([&](App& app) {
    // Installed once, before the loop ran and before any window existed.
    EXPECT_EQ(record->menus.size(), 1u);
    app.quit();
    return std::expected<void, Error>{};
  });
  EXPECT_EQ(ok.run(test_context(), std::move(platform)), 0);
  // Counted again after the run, to show that nothing installed the menu a second time once the
  // loop was going.
  ASSERT_EQ(record->menus.size(), 1u);
  EXPECT_TRUE(record->menus[0].second);

  Builder failing;
  // The return type is spelled out because the body alone would deduce a bare std::unexpected
  // instead of the expected with a menu in it.
  failing.menu([](const context::Context&) -> std::expected<window::menu::Menu, std::string> {
    return std::unexpected("an item without text");
  });
  const RunResult run = run_app(failing);
  ASSERT_FALSE(run.status);
  EXPECT_EQ(run.status.error().message(), "failed to build the application menu: an item without text");
  EXPECT_TRUE(run.events.empty());  // the loop never ran
}

// set_menu called on a worker has to hand the work to the main thread and block until it is done.
// The flag stored with the menu shows which thread did the installing.
TEST(Menu, InstalledFromAnotherThreadRunsOnTheMainThreadAndWaits) {
  auto platform = std::make_unique<FakePlatform>();
  const auto record = platform->record;
  std::thread worker;
  // Starts as an error, so the check at the end passes only if set_menu has really stored a
  // success.
  std::expected<void, Error> result = std::unexpected(make_error(ErrorKind::Platform));
  Builder builder;
  builder.setup([&](App& app) {
    // The worker must not be joined inside setup: setup runs on the main thread, which has to
    // return to its loop to carry out the posted installation. Joining here would leave the two
    // threads waiting for each other.
    worker = std::thread([&] {
      result = app.set_menu(one_item_menu("b"));
      // Only after the main thread has installed it.
      EXPECT_EQ(record->menus.size(), 1u);
      (void)app.request_exit(0);
    });
    return std::expected<void, Error>{};
  });
  EXPECT_EQ(builder.run(test_context(), std::move(platform)), 0);
  // The join comes before result is read, which makes the worker's write visible here. Destroying
  // a thread that is still joinable would end the program.
  worker.join();
  EXPECT_TRUE(result);
  ASSERT_EQ(record->menus.size(), 1u);
  EXPECT_TRUE(record->menus[0].second);
}

// Two handlers and two events: each event goes through both handlers, in the order they were
// registered, before the next event is taken.
TEST(Menu, ChosenItemsReachTheHandlersThroughTheLoop) {
  auto platform = std::make_unique<FakePlatform>();
  // Valid only while run holds the platform, so it is used in setup and not afterwards.
  FakePlatform* fake = platform.get();
  std::vector<std::string> seen;
  Builder builder;
  builder.on_menu_event([&](App&, const std::string& id) { seen.push_back("first " + id); });
  builder.on_menu_event([&](App& app, const std::string& id) {
    seen.push_back("second " + id);
    // Quits on the second event only, so the first one has passed through both handlers by then.
    if (id == "last") app.quit();
  });
  builder.setup([&](App&) {
    // The sink pointer is set by FakePlatform::run before it reports ready, so it is not null
    // during setup.
    fake->events->on_menu_event("7");
    // Posted, not handed out from inside the toolkit's callback.
    EXPECT_TRUE(seen.empty());
    fake->events->on_menu_event("last");
    return std::expected<void, Error>{};
  });
  EXPECT_EQ(builder.run(test_context(), std::move(platform)), 0);
  EXPECT_THAT(seen, ElementsAre("first 7", "second 7", "first last", "second last"));
}

// A group that records what it was given and when its hooks ran.
class Recorder : public CommandGroup {
 public:
  // The log is borrowed and is written as late as the exit hook, so it has to outlive the run. The
  // tests declare it before the builder.
  Recorder(std::string name, std::vector<std::string>* log, bool fail = false)
      : name_(std::move(name)), log_(log), fail_(fail) {}
  std::string_view name() const override { return name_; }
  std::expected<void, std::string> initialize(GroupHost&, const nlohmann::json& settings) override {
    // Logged before the possible failure, so a group that refuses to start still leaves its init
    // line. Settings that are absent show as "null".
    log_->push_back(name_ + " init " + settings.dump());
    if (fail_) return std::unexpected(name_ + " refused to start");
    return {};
  }
  // The script is just a JavaScript comment with the group's name, which makes it easy to find
  // among the webview's scripts.
  std::vector<bridge::PageScript> init_scripts() const override { return {{"/*" + name_ + "*/", false}}; }
  void on_exit(GroupHost&) override { log_->push_back(name_ + " exit"); }

 private:
  std::string name_;
  std::vector<std::string>* log_;
  bool fail_;
};

// The groups are registered as "second" and then "first", so the expected order can only come from
// registration and not from sorting by name.
TEST(Groups, BuiltInsFirstThenRegisteredWithTheirSettingsOrNull) {
  std::vector<std::string> log;
  Builder builder;
  builder.group(std::make_unique<Recorder>("second", &log)).group(std::make_unique<Recorder>("first", &log));
  std::vector<std::pair<std::string, nlohmann::json>> initialised;
  builder.setup([&](App& app) {
    // Copied out during setup, because the application no longer exists when the list is checked.
    initialised = app.initialised_groups();
    app.quit();
    return std::expected<void, Error>{};
  });
  context::Context ctx = test_context();
  // Settings are looked up by group name. Only "first" has an entry, so "second" must be given
  // null.
  ctx.config.plugins["first"] = {{"open", true}};
  EXPECT_EQ(run_app(builder, std::move(ctx)).status, 0);

  std::vector<std::string> names;
  for (const auto& [name, settings] : initialised) names.push_back(name);
  EXPECT_THAT(names, ElementsAre("path", "event", "window", "webview", "app", "resources", "image", "menu",
                                 "__BRIDGE_CHANNEL__", "second", "first"));
  // The nine built-in groups take indexes 0 to 8, so 9 is "second" and 10 is "first".
  EXPECT_TRUE(initialised[0].second.is_null());
  EXPECT_TRUE(initialised[9].second.is_null());
  EXPECT_EQ(initialised[10].second, (nlohmann::json{{"open", true}}));
  // Exit hooks run during clean-up, after the loop.
  EXPECT_THAT(log,
              ElementsAre("second init null", "first init {\"open\":true}", "second exit", "first exit"));
}

// The first group refuses, so "later" is never initialised and no exit hook runs, not even for
// "bad". The group's own message comes back from run unchanged, and the loop does not start.
TEST(Groups, AFailingGroupStopsTheStartUp) {
  std::vector<std::string> log;
  Builder builder;
  builder.group(std::make_unique<Recorder>("bad", &log, true))
      .group(std::make_unique<Recorder>("later", &log));
  const RunResult run = run_app(builder);
  ASSERT_FALSE(run.status);
  EXPECT_EQ(run.status.error().message(), "bad refused to start");
  EXPECT_THAT(log, ElementsAre("bad init null"));
  EXPECT_TRUE(run.events.empty());
}

TEST(Windows, WebviewGetsScriptsSchemesIconAndUrl) {
  std::vector<std::string> log;
  Builder builder;
  // The same scheme name is registered twice on purpose: the webview must end up with one entry
  // for it.
  builder.group(std::make_unique<Recorder>("grp", &log))
      .init_script({"/*bridge*/", true})
      .register_uri_scheme("test", [](auto, auto, auto) {})
      .register_uri_scheme("test", [](auto, auto, auto) {});
  auto platform = std::make_unique<FakePlatform>();
  auto fake = platform->record;
  builder.setup([](App& app) {
    app.quit();
    return std::expected<void, Error>{};
  });
  context::Context ctx = test_context();
  // A 2 by 2 image at 4 bytes a pixel needs 16 bytes. The array is static, and the test later
  // compares addresses, so the memory has to stay in place for the whole run.
  static const std::uint8_t pixels[16] = {};
  ctx.default_window_icon = context::Image{pixels, 2, 2};
  ctx.package_info.package_name = "quarnel-engine";
  ctx.package_info.version = {.major = 3, .minor = 8, .patch = 1};
  // The environment belongs to the whole process, so the variable is set just for this run and
  // removed after it, or later tests would see automation switched on.
  setenv("BRIDGE_WEBVIEW_AUTOMATION", "true", 1);
  ASSERT_EQ(builder.run(std::move(ctx), std::move(platform)), 0);
  unsetenv("BRIDGE_WEBVIEW_AUTOMATION");

  ASSERT_EQ(fake->webviews.size(), 1u);
  const auto& wv = fake->webviews[0];
  EXPECT_EQ(wv.url, "http://127.0.0.1:9/");
  // A WebDriver client matches its browserName and browserVersion against these.
  ASSERT_TRUE(wv.automation);
  // Name and version come from the package information, with the patch number passed on as micro:
  // 3.8.1 arrives as 3, 8, 1.
  EXPECT_EQ(wv.automation->name, "quarnel-engine");
  EXPECT_EQ(std::tuple(wv.automation->major, wv.automation->minor, wv.automation->micro),
            std::tuple(3u, 8u, 1u));
  // The bridge (the relay in the shell's world, then bootstrap, transport with
  // window.ipc, metadata, core), the groups' scripts (registered ones before
  // the built-ins), the application's extra scripts last. The bridge's own are
  // for the top frame only, and only the relay is in the shell's world.
  std::vector<std::string> sources;
  for (const auto& s : wv.init_scripts) {
    sources.push_back(s.source);
    if (s.source != "/*grp*/") {
      EXPECT_TRUE(s.main_frame_only) << s.source.substr(0, 60);
    }
    // The script has already been added at this point, so the size is 1 only for the first one,
    // the relay.
    EXPECT_EQ(s.shell_world, sources.size() == 1) << s.source.substr(0, 60);
  }
  // Guards the fixed indexes below, which would read past the end of a shorter list.
  ASSERT_GE(sources.size(), 10u);
  EXPECT_THAT(sources[0], ::testing::HasSubstr("window.webkit.messageHandlers.ipc"));
  EXPECT_THAT(sources[1], ::testing::HasSubstr("isBridge"));
  EXPECT_THAT(sources[2], ::testing::HasSubstr("Object.defineProperty(window, 'ipc'"));
  EXPECT_THAT(sources[3], ::testing::HasSubstr("currentWebview"));
  // The five bridge scripts take indexes 0 to 4, so the registered group comes at 5 and the first
  // built-in group's script at 6.
  EXPECT_EQ(sources[5], "/*grp*/");
  EXPECT_THAT(sources[6], ::testing::HasSubstr("delimiter"));
  EXPECT_EQ(sources.back(), "/*bridge*/");
  // A scheme name is registered once; the application's come first, then the
  // program's own scheme and ipc.
  ASSERT_EQ(wv.schemes.size(), 3u);
  EXPECT_EQ(wv.schemes[0].first, "test");
  EXPECT_EQ(wv.schemes[1].first, "bridge");
  EXPECT_EQ(wv.schemes[2].first, "ipc");

  const auto& win = fake->windows[0].options;
  EXPECT_EQ(win.title, "Test");
  ASSERT_TRUE(win.icon);
  // Compares the address and not the bytes: the icon must refer to the caller's pixels, not to a
  // copy.
  EXPECT_EQ(win.icon->rgba.data(), pixels);
}

// Only the exact text "true" switches automation on. Other spellings of yes, another letter case
// and a variable that is set but empty all leave it off.
TEST(Windows, AutomationNeedsExactlyTrue) {
  for (const char* value : {"1", "TRUE", "yes", ""}) {
    Builder builder;
    auto platform = std::make_unique<FakePlatform>();
    auto fake = platform->record;
    builder.setup([](App& app) {
      app.quit();
      return std::expected<void, Error>{};
    });
    // The last argument makes setenv replace the value left by the previous round.
    setenv("BRIDGE_WEBVIEW_AUTOMATION", value, 1);
    ASSERT_EQ(builder.run(test_context(), std::move(platform)), 0);
    EXPECT_FALSE(fake->webviews.at(0).automation) << value;
  }
  unsetenv("BRIDGE_WEBVIEW_AUTOMATION");
}

// Four windows are refused, one each for a taken label, a label with a space, a data URL and a
// proxy scheme that is not accepted. The errors reach the caller as results, so setup goes on to
// the next case.
TEST(Windows, LabelAndAddressErrorsCreateNothing) {
  Builder builder;
  auto platform = std::make_unique<FakePlatform>();
  auto fake = platform->record;
  std::vector<std::string> errors;
  builder.setup([&](App& app) {
    context::WindowConfig again;  // "main" is taken
    errors.push_back(app.create_window(again).error().message());
    context::WindowConfig bad;
    bad.label = "no spaces";
    errors.push_back(app.create_window(bad).error().message());
    context::WindowConfig data;
    data.label = "data";
    data.url = *support::Url::parse("data:text/plain,x");
    errors.push_back(app.create_window(data).error().message());
    context::WindowConfig proxied;
    proxied.label = "proxied";
    proxied.proxyUrl = *support::Url::parse("ftp://proxy.example:21");
    errors.push_back(app.create_window(proxied).error().message());
    app.quit();
    return std::expected<void, Error>{};
  });
  ASSERT_EQ(builder.run(test_context(), std::move(platform)), 0);
  EXPECT_THAT(errors,
              ElementsAre("a window with label `main` already exists",
                          "Window labels must only include alphanumeric characters, `-`, `/`, `:` and `_`.",
                          "data URLs are not supported without the `webview-data-url` feature.",
                          "Invalid proxy url"));
  // Only the window from the configuration was made. The fake counts each window it creates, so
  // the four refusals came before the platform was asked.
  EXPECT_EQ(fake->windows.size(), 1u);
}

TEST(Windows, WindowsNotMarkedForCreationWaitAndNativeFailuresEndSetup) {
  context::Context ctx = test_context();
  // The window stays in the configuration but is not made at the start. Setup still runs and can
  // end the application.
  ctx.config.app.windows[0].create = false;
  Builder quiet;
  auto platform = std::make_unique<FakePlatform>();
  auto fake = platform->record;
  quiet.setup([](App& app) {
    app.quit();
    return std::expected<void, Error>{};
  });
  ASSERT_EQ(quiet.run(std::move(ctx), std::move(platform)), 0);
  EXPECT_TRUE(fake->windows.empty());

  Builder failing;
  auto broken = std::make_unique<FakePlatform>();
  // Has to be set before the platform is moved into run. create_window then returns an error,
  // which becomes the same kind of panic as a duplicate label.
  broken->fail_window = true;
  try {
    (void)failing.run(test_context(), std::move(broken));
    FAIL() << "expected a panic";
  } catch (const Panic& p) {
    EXPECT_EQ(p.message, "Failed to setup app: failed to create window");
  }
}

}  // namespace
}  // namespace quarnel::app

namespace quarnel::app {
namespace {

// Refuses one address and records what it was asked.
class Gate final : public CommandGroup {
 public:
  explicit Gate(std::vector<std::string>* asked) : asked_(asked) {}
  std::string_view name() const override { return "gate"; }
  bool on_navigation(GroupHost&, const std::string& webview, const support::Url& url) override {
    // Logged before the decision, so a refused address appears in the list too.
    asked_->push_back(webview + " " + url.href());
    // Compares the serialised form of the parsed URL, which is why the blocked address is written
    // with its final slash.
    return url.href() != "https://blocked.example/";
  }

 private:
  std::vector<std::string>* asked_;
};

TEST(Navigation, GroupsAreAskedInOrderAndTheFirstRefusalDecides) {
  std::vector<std::string> asked;
  std::vector<std::pair<std::string, bool>> decisions;
  Builder builder;
  // Both gates have the same name and write to one list, so an address that both were asked about
  // appears twice.
  builder.group(std::make_unique<Gate>(&asked)).group(std::make_unique<Gate>(&asked));
  auto platform = std::make_unique<FakePlatform>();
  FakePlatform* fake = platform.get();
  // The fake numbers webviews from 1, so id 1 is the "main" window's, which exists by the time
  // setup runs. Three addresses lead to three questions: two for the allowed one, one for the
  // blocked one, and none for the text that cannot be parsed, as there is no URL to hand to a
  // group.
  builder.setup([&](App& app) {
    // What the webview asks before each navigation of its frames.
    for (const std::string url : {"https://elsewhere.example/", "https://blocked.example/", "not a url"})
      decisions.emplace_back(url, fake->events->on_navigation(1, url));
    app.quit();
    return std::expected<void, Error>{};
  });
  ASSERT_EQ(builder.run(test_context(), std::move(platform)), 0);
  // Every other address is allowed, of any origin; an unparseable one too.
  EXPECT_THAT(decisions, ElementsAre(std::pair{std::string("https://elsewhere.example/"), true},
                                     std::pair{std::string("https://blocked.example/"), false},
                                     std::pair{std::string("not a url"), true}));
  // Both gates for the allowed address; the first refusal ends the asking.
  EXPECT_THAT(asked, ElementsAre("main https://elsewhere.example/", "main https://elsewhere.example/",
                                 "main https://blocked.example/"));
}

// A lost page is loaded again; lost again soon after, the program shows its
// own page with the reason and a Reload link to the front end instead.
TEST(PageLoss, ReloadedOnceThenThePageSaysWhyAndOffersAReload) {
  auto platform = std::make_unique<FakePlatform>();
  FakePlatform* fake = platform.get();
  const auto record = platform->record;
  context::Context ctx = test_context();
  // The query holds a quote and an ampersand to check two steps: the URL parser turns the quote
  // into %22, and the page must write the ampersand as &amp; inside the link.
  ctx.config.build.frontendDist = *support::Url::parse("http://127.0.0.1:9/app?a=1&b=\"x\"");
  Builder builder;
  builder.setup([&](App& app) {
    // The first loss leads to a plain reload. The second follows at once and gives the local page,
    // whose reason is that of the latest loss, here out of memory. The unknown id 99 must cause
    // neither.
    fake->events->on_web_process_ended(1, platform::WebProcessEnd::Crashed);
    fake->events->on_web_process_ended(1, platform::WebProcessEnd::OutOfMemory);
    fake->events->on_web_process_ended(99, platform::WebProcessEnd::Crashed);  // no such webview
    app.quit();
    return std::expected<void, Error>{};
  });
  ASSERT_EQ(builder.run(std::move(ctx), std::move(platform)), 0);

  const std::string url = "http://127.0.0.1:9/app?a=1&b=%22x%22";
  // Exactly one load: the second loss must not reload again, or a page that keeps crashing would
  // loop.
  EXPECT_THAT(record->loads, ElementsAre(std::pair<platform::WebviewId, std::string>{1, url}));
  ASSERT_EQ(record->local_pages.size(), 1u);
  const std::string& page = record->local_pages[0].second;
  EXPECT_NE(
      page.find(
          R"(<a class="button" id="action" href="http://127.0.0.1:9/app?a=1&amp;b=%22x%22">Reload</a>)"),
      std::string::npos)
      << page;
  EXPECT_NE(page.find("The web content process ran out of memory."), std::string::npos);
  EXPECT_EQ(page.find("__"), std::string::npos) << "a placeholder was left";
}

// A main-frame load that fails at the network level shows the program's
// notice with a sentence for the cause and the engine's words in small
// print; the network coming back retries it, with a growing wait, until a
// page arrives.
TEST(FailedLoad, TheNoticeSaysWhyAndTheNetworkComingBackRetriesWithABackoff) {
  auto platform = std::make_unique<FakePlatform>();
  FakePlatform* fake = platform.get();
  const auto record = platform->record;
  context::Context ctx = test_context();
  // The name appears in the notice text, where the apostrophe that follows it has to be escaped as
  // &#39;.
  ctx.package_info.name = "Quarnel Pro";
  const std::string url = "http://127.0.0.1:9/";
  // Collects what on_load_failed returns, which is true each time the program's own notice is
  // shown.
  std::vector<bool> shown;
  Builder builder;
  builder.setup([&](App& app) {
    platform::PlatformEvents& events = *fake->events;
    using Kind = platform::LoadFailure::Kind;
    shown.push_back(events.on_load_failed(1, {Kind::Network, url, "Could not connect: Connection refused"}));
    // The one call that leads to a load. It also counts as a retry, so the wait grows from 2 s to
    // 4 s, and the notice's own try doubles it to the 8 s checked below.
    events.on_network_available();  // retried at once
    events.on_network_available();  // too soon: waits
    // The retry failed too: the notice waits longer before its own try.
    shown.push_back(events.on_load_failed(1, {Kind::Network, url, "Could not connect: Connection refused"}));
    shown.push_back(
        events.on_load_failed(1, {Kind::Certificate, "https://app.example/x", "the certificate <x>"}));
    // The notice page's own load is no page arriving; the front end's is.
    events.on_page_load(1, platform::PageLoad::Finished, "quarnel-local://page/");
    // A finished load of the front end ends the failure, so the next network signal has nothing to
    // retry.
    events.on_page_load(1, platform::PageLoad::Finished, url);
    events.on_network_available();  // nothing is failing any more
    app.quit();
    return std::expected<void, Error>{};
  });
  ASSERT_EQ(builder.run(std::move(ctx), std::move(platform)), 0);

  EXPECT_THAT(shown, ElementsAre(true, true, true));
  // One notice per reported failure: two for the network and one for the certificate.
  ASSERT_EQ(record->local_pages.size(), 3u);
  const std::string& refused = record->local_pages[0].second;
  EXPECT_NE(refused.find("Quarnel Pro can&#39;t reach 127.0.0.1. Check your internet connection."),
            std::string::npos)
      << refused;
  EXPECT_NE(refused.find(R"(href="http://127.0.0.1:9/">Try again</a>)"), std::string::npos);
  EXPECT_NE(refused.find("Could not connect: Connection refused"), std::string::npos);
  // The server may be what is down: the notice counts down to its own try,
  // 2 s after the first failure and twice that after each retry that failed.
  EXPECT_NE(refused.find(R"(data-seconds="2")"), std::string::npos);
  EXPECT_NE(record->local_pages[1].second.find(R"(data-seconds="8")"), std::string::npos)
      << "after the network-back retry and the notice's own";
  // The notice names the host of the address that failed, app.example, and not that of the front
  // end. The engine's text is escaped, so <x> cannot act as markup.
  const std::string& certificate = record->local_pages[2].second;
  EXPECT_NE(certificate.find(R"(data-seconds="0")"), std::string::npos) << "a refused certificate waits";
  EXPECT_NE(certificate.find("can&#39;t connect securely to app.example"), std::string::npos) << certificate;
  EXPECT_NE(certificate.find("the certificate &lt;x&gt;"), std::string::npos);
  // Three network signals gave a single load: the second came too soon and the third after the
  // page had arrived.
  EXPECT_THAT(record->loads, ElementsAre(std::pair<platform::WebviewId, std::string>{1, url}));
}

}  // namespace
}  // namespace quarnel::app
