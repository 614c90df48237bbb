// Before a window's page goes away: the page's `beforeunload` runs, as in a
// browser closing a tab, and a page with unsaved work has the user confirm
// leaving it in a question of the desktop's own, modal to the window.

#include "support/log.hpp"
#include "window/platform/gtk/gtk_platform.hpp"

namespace quarnel::platform::gtk {
namespace {

// How long a page may take to say whether it may go. A page with nothing to
// ask answers within milliseconds; one that does not answer is busy or hung
// (a script in an endless loop, alert after alert, a stopped process) and
// must not keep its window open. The engine itself gives up on such a page
// after a short wait of its own and closes it; this bounds the wait
// whatever the engine does.
constexpr guint kGraceMilliseconds = 3000;

void answer(WebviewState& w, bool leave) {
  // The waiting callers may close the window, which frees `w`: they run
  // once the state is settled.
  auto waiting = std::exchange(w.leave_waiting, {});
  w.leave_grace = SourceId();
  for (auto& done : waiting) done(leave);
}

gboolean on_grace_over(gpointer data) {
  auto* w = static_cast<WebviewState*>(data);
  w->leave_grace.forget();
  log::warning("the page did not answer within {} ms whether it may go; its window closes anyway",
               kGraceMilliseconds);
  w->platform->guard([&] { answer(*w, true); });
  return G_SOURCE_REMOVE;
}

void start_grace(WebviewState& w) {
  w.leave_grace = SourceId(g_timeout_add(kGraceMilliseconds, on_grace_over, &w));
}

// The engine closes the page once its `beforeunload` let it go: with no
// handler, or after the user chose to leave. A page's own window.close()
// arrives here too; it only counts while the program is asking.
void on_close(WebKitWebView*, WebviewState* w) {
  if (!w->leave_waiting.empty()) w->platform->guard([&] { answer(*w, true); });
}

// The engine's question, held until the user answers ours. It goes with the
// dialog: a question the window took with it is closed as "stay", which
// nobody then waits for.
struct PendingQuestion {
  WebKitScriptDialog* dialog;
  WebviewId webview;
  PendingQuestion(WebKitScriptDialog* d, WebviewId id) : dialog(webkit_script_dialog_ref(d)), webview(id) {}
  PendingQuestion(const PendingQuestion&) = delete;
  PendingQuestion& operator=(const PendingQuestion&) = delete;
  ~PendingQuestion() {
    webkit_script_dialog_close(dialog);
    webkit_script_dialog_unref(dialog);
  }
};

void on_question_answered(GtkDialog* question, int response, PendingQuestion* pending) {
  const bool leave = response == GTK_RESPONSE_ACCEPT;
  webkit_script_dialog_confirm_set_confirmed(pending->dialog, leave);
  GtkPlatform* platform = GtkPlatform::active();
  WebviewState* w = platform ? platform->webview_state(pending->webview) : nullptr;
  if (w && !w->leave_waiting.empty()) {
    if (leave) {
      // The engine closes the page next; should that not come, the grace
      // period still ends the wait.
      start_grace(*w);
    } else {
      platform->guard([&] { answer(*w, false); });
    }
  }
  // Closes the engine's question with the answer set above.
  gtk_widget_destroy(GTK_WIDGET(question));
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, WebviewState* w) {
  // Alerts, confirmations and prompts stay the engine's own.
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
    return FALSE;
  // A person decides now, however long that takes.
  w->leave_grace = SourceId();
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWidget* question =
      gtk_message_dialog_new(GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr,
                             static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "Leave this page?");
  // The page's own words, where the engine passes them on; the engine's
  // generic sentence otherwise.
  const char* message = webkit_script_dialog_get_message(dialog);
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(question), "%s",
      message && *message ? message : "Changes you made may not be saved.");
  gtk_dialog_add_buttons(GTK_DIALOG(question), "_Stay on Page", GTK_RESPONSE_REJECT, "_Leave Page",
                         GTK_RESPONSE_ACCEPT, nullptr);
  // Return or Escape keeps the work.
  gtk_dialog_set_default_response(GTK_DIALOG(question), GTK_RESPONSE_REJECT);
  gtk_window_set_title(GTK_WINDOW(question), "Leave Page");
  connect_owning(GTK_DIALOG(question), "response", on_question_answered,
                 std::make_unique<PendingQuestion>(dialog, w->id));
  gtk_widget_show(question);
  return TRUE;
}

}  // namespace

void connect_leave_page(WebviewState& state) {
  state.signals.push_back(connect(state.view, "close", on_close, &state));
  state.signals.push_back(connect(state.view, "script-dialog", on_script_dialog, &state));
}

void GtkPlatform::ask_to_leave(WindowId window, LeaveAnswer done) {
  WindowState* win = window_state(window);
  WebviewState* w = win ? win->webview : nullptr;
  if (!w) {
    done(true);
    return;
  }
  // A second close while the page is still being asked waits for the same
  // answer.
  const bool asking = !w->leave_waiting.empty();
  w->leave_waiting.push_back(std::move(done));
  if (asking) return;
  log::debug("asking the page of window {} whether it may go", window);
  start_grace(*w);
  // May answer at once (a page whose process has gone has nothing to ask).
  webkit_web_view_try_close(w->view);
}

}  // namespace quarnel::platform::gtk
