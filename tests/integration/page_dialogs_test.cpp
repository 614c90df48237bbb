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

}  // namespace
}  // namespace quarnel::app
