// Closing the window or quitting over a page with unsaved work: the page's
// `beforeunload` is asked first, and the user stays or leaves in the
// program's question, answered with the real keyboard. A page without such
// a handler closes as before; a page that never answers cannot keep its
// window open.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "harness.hpp"
#include "window/menu.hpp"
#include "window/window_events.hpp"

namespace quarnel::app {
namespace {

using ::testing::ElementsAreArray;

const std::string kTitle = "Quarnel Leave Test";

struct LeaveCase {
  const char* name;
  const char* query;   // what the page does: ?guard asks before it goes
  const char* close;   // "button" (through the window manager), or the key pressed
  const char* answer;  // what the user answers the question; empty: no question comes
  std::vector<std::string> events;
  // Stay waits past the grace period before looking: nothing may close then.
  bool settle = false;
  // The page stops answering right after it was typed into: the close comes
  // once it has.
  bool hung = false;
  // The page's process is stopped before the close: it can answer nothing.
  bool stopped = false;
};

void PrintTo(const LeaveCase& c, std::ostream* os) { *os << c.name; }

class LeavePage : public ::testing::TestWithParam<LeaveCase> {};

std::string event_name(const RunEvent& e) {
  if (const auto* w = std::get_if<run_event::WindowEvent>(&e)) return window::to_page_event(w->event).name;
  if (std::holds_alternative<run_event::ExitRequested>(e)) return "ExitRequested";
  if (std::holds_alternative<run_event::Exit>(e)) return "Exit";
  return "";
}

bool counted(const std::string& name) {
  return name == "bridge://close-requested" || name == "bridge://destroyed" || name == "ExitRequested" ||
         name == "Exit";
}

TEST_P(LeavePage, AsksThePageFirst) {
  if (testing::on_wayland())
    GTEST_SKIP() << "on Wayland: the keys are typed with xdotool through the X server, and a Wayland "
                    "compositor takes no input from other clients";
  const LeaveCase& c = GetParam();
  Builder builder;
  builder.menu([](const context::Context& context) {
    return window::menu::standard_menu(context.package_info, context.config);
  });
  std::vector<std::string> events;
  builder.on_run_event([&](App&, RunEvent& e) {
    if (const auto name = event_name(e); counted(name)) events.push_back(name);
  });
  testing::Reports reports({"never"});
  reports.install(builder);
  std::string field;
  int command = -1;
  std::vector<std::thread> input;
  std::vector<pid_t> page_processes;
  reports.on_report([&](App& app, const std::string& name) {
    if (name == "ready") {
      input.emplace_back([] {
        const std::string type = "wid=$(xdotool search --sync --onlyvisible --name '^" + kTitle +
                                 "$' | head -1) && xdotool windowactivate --sync $wid sleep 0.3 type "
                                 "--delay 40 draft";
        EXPECT_EQ(std::system(type.c_str()), 0);
      });
    } else if (name == "typed") {
      page_processes = testing::web_processes();
      input.emplace_back([&app, &c, &command, &page_processes] {
        std::string run = "wid=$(xdotool search --onlyvisible --name '^" + kTitle + "$' | head -1) && ";
        if (c.hung) run += "sleep 0.5 && ";
        if (c.stopped)
          for (const pid_t pid : page_processes) kill(pid, SIGSTOP);
        run += std::string(c.close) == "button"
                   ? "wmctrl -i -c $wid"
                   : "xdotool windowactivate --sync $wid key --clearmodifiers " + std::string(c.close);
        const std::string answer = c.answer;
        if (!answer.empty()) {
          run +=
              " && q=$(xdotool search --sync --onlyvisible --name '^Leave Page$' | head -1)"
              " && xdotool windowactivate --sync $q sleep 0.3 key " +
              std::string(answer == "stay" ? "Escape" : "alt+l");
        }
        if (answer == "stay") {
          run +=
              " && while xdotool search --onlyvisible --name '^Leave Page$' >/dev/null; do sleep 0.1; done";
          if (c.settle) run += " && sleep 3.5";
        }
        command = std::system(run.c_str());
        // After Stay the page is still there, with what was typed.
        if (answer == "stay") (void)app.evaluate_script("main", "reportField()");
      });
    } else if (name == "field") {
      field = reports["field"].get<std::string>();
      app.quit();
    }
  });
  auto ctx = testing::fixture_context(std::string("leave.html") + c.query, kTitle);
  const auto status = builder.run(std::move(ctx), testing::gtk());
  for (auto& t : input) t.join();
  // A page process that answers nothing outlives the program until the
  // engine gives up on it, holding the test's output open; it goes now.
  if (c.hung || c.stopped)
    for (const pid_t pid : page_processes) kill(pid, SIGKILL);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(command, 0);
  EXPECT_THAT(events, ElementsAreArray(c.events));
  if (std::string(c.answer) == "stay") EXPECT_EQ(field, "draft") << "the page did not stay as it was";
}

const std::vector<std::string> kClosed = {"bridge://close-requested", "bridge://destroyed", "ExitRequested",
                                          "Exit"};
const std::vector<std::string> kStayed = {"bridge://close-requested", "Exit"};
const std::vector<std::string> kQuit = {"Exit"};

INSTANTIATE_TEST_SUITE_P(
    Close, LeavePage,
    ::testing::Values(
        LeaveCase{"ButtonWithoutHandler", "", "button", "", kClosed},
        LeaveCase{"ButtonStay", "?guard", "button", "stay", kStayed, /*settle=*/true},
        LeaveCase{"ButtonLeave", "?guard", "button", "leave", kClosed},
        LeaveCase{"CloseWindowKeyWithoutHandler", "", "ctrl+w", "", kClosed},
        LeaveCase{"CloseWindowKeyStay", "?guard", "ctrl+w", "stay", kStayed},
        LeaveCase{"CloseWindowKeyLeave", "?guard", "ctrl+w", "leave", kClosed},
        LeaveCase{"QuitKeyWithoutHandler", "", "ctrl+q", "", kQuit},
        LeaveCase{"QuitKeyStay", "?guard", "ctrl+q", "stay", kQuit},
        LeaveCase{"QuitKeyLeave", "?guard", "ctrl+q", "leave", kQuit},
        // A page that no longer answers closes once the grace period is over.
        LeaveCase{"ButtonOverABusyPage", "?guard&busy", "button", "", kClosed, false, /*hung=*/true},
        LeaveCase{"ButtonOverAlertAfterAlert", "?guard&alerts", "button", "", kClosed, false, /*hung=*/true},
        LeaveCase{"ButtonOverAStoppedPageProcess", "?guard", "button", "", kClosed, false, false,
                  /*stopped=*/true}),
    [](const ::testing::TestParamInfo<LeaveCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quarnel::app
