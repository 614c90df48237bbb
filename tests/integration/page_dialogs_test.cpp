// What the engine shows on the page's behalf, answered as a user answers
// it, with real keys and the real pointer: alert, confirm and prompt (drawn
// by the engine inside the webview), the HTTP sign-in question, the
// pickers of <select>, colour and date inputs, and the Fullscreen API, which
// hides the menu bar as F11 does until Escape leaves it. The page reports
// what it got. The engine's signals are read in the test process only to
// know when a dialog is up; the program's own handling is what answers.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "harness.hpp"
#include "page_ui.hpp"
#include "window/menu.hpp"

namespace quarnel::app {
namespace {

const std::string kDialogsTitle = "Quarnel Page Dialogs Test";
constexpr const char* kNoWayland =
    "on Wayland: the answers are typed with xdotool through the X server, and a Wayland compositor takes no "
    "input from other clients";

// ---- alert, confirm, prompt ----

struct DialogRow {
  const char* name;
  const char* kind;  // the query of dialogs.html: which dialog it opens
  std::string keys;  // the xdotool commands that answer it (`type` takes the rest of its line)
  nlohmann::json answer;
};

void PrintTo(const DialogRow& row, std::ostream* out) { *out << row.name; }

class ScriptDialog : public ::testing::TestWithParam<DialogRow> {};

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog*, const DialogRow* row) {
  testing::drive(kDialogsTitle, row->keys);
  return FALSE;  // the engine's own dialog is shown
}

TEST_P(ScriptDialog, AnsweredWithKeysGivesThePageTheAnswer) {
  if (testing::on_wayland()) GTEST_SKIP() << kNoWayland;
  const DialogRow& row = GetParam();
  Builder builder;
  testing::Reports reports({"answer"});
  reports.install(builder);
  builder.setup([&](App&) {
    g_signal_connect(testing::the_webview(), "script-dialog", G_CALLBACK(on_script_dialog),
                     const_cast<DialogRow*>(&row));
    return std::expected<void, Error>{};
  });
  ASSERT_EQ(builder.run(testing::fixture_context(std::string("dialogs.html?") + row.kind, kDialogsTitle),
                        testing::gtk()),
            0);
  EXPECT_EQ(reports["answer"]["answer"], row.answer);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ScriptDialog,
    ::testing::Values(DialogRow{"AlertClosedWithReturn", "alert", "xdotool key Return", "(nothing)"},
                      DialogRow{"AlertClosedWithEscape", "alert", "xdotool key Escape", "(nothing)"},
                      DialogRow{"ConfirmAccepted", "confirm", "xdotool key Return", true},
                      DialogRow{"ConfirmCancelled", "confirm", "xdotool key Escape", false},
                      DialogRow{"PromptTyped", "prompt", "xdotool type 'Ada Lovelace' && xdotool key Return",
                                "Ada Lovelace"},
                      DialogRow{"PromptDefaultKept", "prompt-default", "xdotool key Return", "Grace Hopper"},
                      DialogRow{"PromptCancelled", "prompt", "xdotool type Ada && xdotool key Escape",
                                nullptr}),
    [](const ::testing::TestParamInfo<DialogRow>& info) { return std::string(info.param.name); });

// ---- HTTP sign-in ----

struct SignInRow {
  const char* name;
  std::vector<std::string> answers;  // xdotool commands, one each time the engine asks
  bool signed_in;
};

void PrintTo(const SignInRow& row, std::ostream* out) { *out << row.name; }

struct SignInSeen {
  const SignInRow* row = nullptr;
  std::size_t asked = 0;
};

gboolean on_authenticate(WebKitWebView*, WebKitAuthenticationRequest*, SignInSeen* seen) {
  const auto& answers = seen->row->answers;
  // Asked more often than the row answers: the question is left open, and
  // the test ends on its watchdog with the count below.
  if (seen->asked < answers.size()) testing::drive(kDialogsTitle, answers[seen->asked]);
  ++seen->asked;
  return FALSE;  // the engine's own sign-in dialog is shown
}

class SignIn : public ::testing::TestWithParam<SignInRow> {};

TEST_P(SignIn, TheEnginesQuestionIsAnsweredOrCancelled) {
  if (testing::on_wayland()) GTEST_SKIP() << kNoWayland;
  const SignInRow& row = GetParam();
  Builder builder;
  testing::Reports reports({"sign-in"});
  reports.install(builder);
  SignInSeen seen{&row};
  builder.setup([&](App&) {
    g_signal_connect(testing::the_webview(), "authenticate", G_CALLBACK(on_authenticate), &seen);
    return std::expected<void, Error>{};
  });
  ASSERT_EQ(builder.run(testing::fixture_context("sign-in", kDialogsTitle), testing::gtk()), 0);
  EXPECT_EQ(seen.asked, row.answers.size());
  EXPECT_EQ(reports["sign-in"]["signedIn"], row.signed_in);
}

// The engine's sign-in dialog takes no Escape: Cancel is reached with Tab
// (past the password and "Remember password"), as a keyboard user does.
const std::string kRightCredentials =
    "xdotool type quarnel && xdotool key Tab && xdotool type sesame && xdotool key Return";

INSTANTIATE_TEST_SUITE_P(
    Answers, SignIn,
    ::testing::Values(
        SignInRow{"RightCredentials", {kRightCredentials}, true},
        SignInRow{"Cancelled", {"xdotool key Tab Tab Tab Return"}, false},
        SignInRow{"WrongThenRight",
                  {"xdotool type quarnel && xdotool key Tab && xdotool type guess && xdotool key Return",
                   kRightCredentials},
                  true}),
    [](const ::testing::TestParamInfo<SignInRow>& info) { return std::string(info.param.name); });

// ---- the pickers of <select>, colour and date inputs ----

struct PickerRow {
  const char* name;
  const char* element;  // the id of the control in pickers.html
  std::string keys;     // the xdotool commands that answer its picker
  std::string value;    // the control's value afterwards
};

void PrintTo(const PickerRow& row, std::ostream* out) { *out << row.name; }

struct PickerSeen {
  const PickerRow* row = nullptr;
  App* app = nullptr;
  WebKitWebView* view = nullptr;
  bool shown = false;
  GtkWidget* calendar = nullptr;  // the date picker's
};

// Once the picker is answered, the page reports the control's value: after
// what the picker handed it, which reaches the page first. The answer's
// keys have been handled by the time the main loop has taken a breath.
void answer_picker(PickerSeen* seen, const std::string& commands, bool activate = true) {
  seen->shown = true;
  testing::drive(kDialogsTitle, commands + " && sleep 0.3", activate, [seen] {
    (void)seen->app->run_on_main_thread([seen] {
      const std::string script = std::string("reportValue('") + seen->row->element + "')";
      webkit_web_view_evaluate_javascript(seen->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                          nullptr);
    });
  });
}

gboolean on_option_menu(WebKitWebView*, WebKitOptionMenu*, GdkEvent*, GdkRectangle*, PickerSeen* seen) {
  answer_picker(seen, seen->row->keys);
  return FALSE;  // the engine's own menu is shown
}

GtkCalendar* find_calendar(GtkWidget* widget) {
  GtkWidget* found = testing::find_widget(widget, GTK_TYPE_CALENDAR);
  return found ? GTK_CALENDAR(found) : nullptr;
}

// The colour picker is the toolkit's colour dialog, a window of its own
// with the keyboard (the engine's "run-color-chooser" request is finished
// at once when no handler takes it, so it says nothing about the dialog).
// The date picker has no signal either: it is a calendar in a popover
// below the field, which takes no keys (they go on to the field's own
// parts), so it is answered with the pointer: the day in its last row and
// column, whatever the month.
gboolean on_map(GSignalInvocationHint*, guint, const GValue* values, gpointer data) {
  auto* seen = static_cast<PickerSeen*>(data);
  GtkWidget* widget = GTK_WIDGET(g_value_get_object(&values[0]));
  if (seen->shown) return TRUE;
  if (GTK_IS_COLOR_CHOOSER_DIALOG(widget)) {
    answer_picker(seen, seen->row->keys, false);
    return TRUE;
  }
  GtkCalendar* calendar = GTK_IS_POPOVER(widget) ? find_calendar(widget) : nullptr;
  if (!calendar) return TRUE;
  seen->shown = true;
  seen->calendar = GTK_WIDGET(calendar);
  g_timeout_add(
      300,
      +[](gpointer data) {
        // Laid out and drawn by now: the corner cell is where it shows.
        auto* seen = static_cast<PickerSeen*>(data);
        GtkWidget* calendar = seen->calendar;
        int x = 0, y = 0;
        gtk_widget_translate_coordinates(calendar, gtk_widget_get_toplevel(calendar),
                                         gtk_widget_get_allocated_width(calendar) - 12,
                                         gtk_widget_get_allocated_height(calendar) - 15, &x, &y);
        answer_picker(seen, "xdotool mousemove --window $wid " + std::to_string(x) + " " + std::to_string(y) +
                                " click 1");
        return G_SOURCE_REMOVE;
      },
      seen);
  return TRUE;
}

class Picker : public ::testing::TestWithParam<PickerRow> {};

TEST_P(Picker, IsAnsweredWithKeys) {
  if (testing::on_wayland()) GTEST_SKIP() << kNoWayland;
  const PickerRow& row = GetParam();
  Builder builder;
  testing::Reports reports({"value"});
  reports.install(builder);
  PickerSeen seen{&row};
  builder.setup([&](App& app) {
    seen.app = &app;
    seen.view = testing::the_webview();
    g_signal_connect(seen.view, "show-option-menu", G_CALLBACK(on_option_menu), &seen);
    g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, on_map, &seen, nullptr);
    return std::expected<void, Error>{};
  });
  reports.on_report([&](App&, const std::string& name) {
    if (name != "ready") return;
    const auto& at = reports["ready"][row.element];
    testing::drive(kDialogsTitle, "xdotool mousemove --window $wid " + std::to_string(at["x"].get<int>()) +
                                      " " + std::to_string(at["y"].get<int>()) + " click 1");
  });
  ASSERT_EQ(builder.run(testing::fixture_context("pickers.html", kDialogsTitle), testing::gtk()), 0);
  EXPECT_TRUE(seen.shown) << "no picker";
  EXPECT_EQ(reports["value"], row.value);
}

INSTANTIATE_TEST_SUITE_P(
    Controls, Picker,
    ::testing::Values(PickerRow{"SelectChosen", "select", "xdotool key Down Down Return", "cherry"},
                      PickerRow{"SelectCancelled", "select", "xdotool key Down Escape", "apple"},
                      // The dialog opens with the palette's first colour focused.
                      PickerRow{"ColorChosen", "color", "xdotool key Return", "#99c1f1"},
                      PickerRow{"ColorCancelled", "color", "xdotool key Escape", "#336699"},
                      PickerRow{"DateChosen", "date", "(the calendar's corner is clicked)", "2026-04-04"}),
    [](const ::testing::TestParamInfo<PickerRow>& info) { return std::string(info.param.name); });

// ---- the Fullscreen API ----

struct FullscreenRow {
  const char* name;
  std::string leave;  // the xdotool commands that leave full screen
};

void PrintTo(const FullscreenRow& row, std::ostream* out) { *out << row.name; }

GtkWidget* find_menu_bar(GtkWidget* widget) {
  if (GTK_IS_MENU_BAR(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget* found = nullptr;
  for (GList* child = children; child && !found; child = child->next)
    found = find_menu_bar(GTK_WIDGET(child->data));
  g_list_free(children);
  return found;
}

class Fullscreen : public ::testing::TestWithParam<FullscreenRow> {};

struct FullscreenSeen {
  const FullscreenRow* row = nullptr;
  App* app = nullptr;
  GtkWidget* bar = nullptr;
  GdkRectangle screen{};
  std::vector<bool> on;         // each fullscreenchange the page saw
  std::vector<bool> bar_shown;  // the menu bar at each
  bool whole_screen = false;    // the webview took the whole screen
  bool leaving = false;
  std::pair<int, int> last_allocation;
};

// The page is told it is in full screen about when the window takes the
// screen, before or after: it is left once both have happened.
void leave_when_whole(FullscreenSeen* seen) {
  if (seen->on.size() != 1 || !seen->whole_screen || seen->leaving) return;
  seen->leaving = true;
  testing::drive(kDialogsTitle, seen->row->leave);
}

// Left, the page has its 800x600 again, and the test ends.
void end_when_back(FullscreenSeen* seen) {
  if (seen->on.size() == 2 && seen->last_allocation == std::make_pair(800, 600)) seen->app->quit();
}

void on_page_allocated(GtkWidget*, GdkRectangle* allocation, FullscreenSeen* seen) {
  seen->last_allocation = {allocation->width, allocation->height};
  if (allocation->width == seen->screen.width && allocation->height == seen->screen.height) {
    seen->whole_screen = true;
    leave_when_whole(seen);
  }
  end_when_back(seen);
}

// A real click lets the page ask for full screen (the API wants a user's
// gesture); the window then has the whole screen, the menu bar hidden as
// under F11, and the page the whole window. Leaving gives the bar back.
TEST_P(Fullscreen, HidesTheMenuBarUntilLeft) {
  if (testing::on_wayland()) GTEST_SKIP() << kNoWayland;
  const FullscreenRow& row = GetParam();
  Builder builder;
  builder.menu(
      [](const context::Context& c) { return window::menu::standard_menu(c.package_info, c.config); });
  testing::Reports reports({"never"});
  reports.install(builder);
  FullscreenSeen seen{&row};
  builder.setup([&](App& app) {
    seen.app = &app;
    WebKitWebView* view = testing::the_webview();
    seen.bar = find_menu_bar(gtk_widget_get_toplevel(GTK_WIDGET(view)));
    gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_display_get_default()), &seen.screen);
    g_signal_connect(view, "size-allocate", G_CALLBACK(on_page_allocated), &seen);
    // Not in full screen within a few seconds: the checks below say so.
    g_timeout_add_seconds(
        8, +[](gpointer app) { return static_cast<App*>(app)->quit(), G_SOURCE_REMOVE; }, &app);
    return std::expected<void, Error>{};
  });
  reports.on_report([&](App& app, const std::string& name) {
    if (name == "ready") {
      const auto& at = reports["ready"]["full"];
      testing::drive(kDialogsTitle, "xdotool mousemove --window $wid " + std::to_string(at["x"].get<int>()) +
                                        " " + std::to_string(at["y"].get<int>() + 40) + " click 1");
    } else if (name == "fullscreen-refused") {
      app.quit();
    } else if (name == "fullscreen") {
      const auto& change = reports["fullscreen"];
      seen.on.push_back(change["on"].get<bool>());
      seen.bar_shown.push_back(seen.bar && gtk_widget_get_visible(seen.bar));
      leave_when_whole(&seen);
      end_when_back(&seen);
    }
  });
  ASSERT_EQ(builder.run(testing::fixture_context("pickers.html", kDialogsTitle), testing::gtk()), 0);
  ASSERT_TRUE(seen.bar) << "the window has no menu bar";
  EXPECT_EQ(seen.on, (std::vector<bool>{true, false})) << "full screen was not entered and left";
  EXPECT_EQ(seen.bar_shown, (std::vector<bool>{false, true})) << "the menu bar, in full screen and after";
  EXPECT_TRUE(seen.whole_screen) << "the page did not get the whole screen: " << seen.last_allocation.first
                                 << "x" << seen.last_allocation.second;
  EXPECT_EQ(seen.last_allocation, std::make_pair(800, 600)) << "the page's size once left";
}

INSTANTIATE_TEST_SUITE_P(Leaving, Fullscreen,
                         ::testing::Values(FullscreenRow{"WithEscape", "xdotool key Escape"},
                                           FullscreenRow{"WithF11", "xdotool key F11"}),
                         [](const ::testing::TestParamInfo<FullscreenRow>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace quarnel::app
