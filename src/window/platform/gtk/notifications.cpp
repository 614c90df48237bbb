// Desktop notifications: the question a page's Notification.requestPermission()
// raises, the answers kept per origin in the context's data folder, and the
// window brought forward when a shown notification is clicked.
//
// The engine shows notifications itself, from this process (the page's
// sandbox is not in the way): its default "show-notification" handler calls
// the desktop's org.freedesktop.Notifications service (the portal's
// Notification interface instead when the program runs inside Flatpak or
// Snap) with the title, the body, the page's icon (written to a temporary
// PNG, passed as "image-path") and the "default" action, and turns that
// action's ActionInvoked into WebKitNotification::clicked and the page's
// click event. What it leaves to the program: the question, remembering the
// answers, the window, which it does not raise, and its own name.

#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/log.hpp"
#include "window/notification_permissions.hpp"
#include "window/platform/gtk/gtk_platform.hpp"

namespace quarnel::platform::gtk {
namespace {

constexpr const char* kStoreKey = "quarnel-notification-answers";
constexpr const char* kFileName = "notification-permissions.json";

// The answers of one web context, living as long as the context.
struct Answers {
  std::optional<std::string> path;  // none for an ephemeral context: kept for the run only
  window::NotificationAnswers answers;
  // The requests waiting on the question open for an origin: a page that
  // asks again, or another window of the same site, gets the one answer.
  std::map<std::string, std::vector<GObjectPtr<WebKitPermissionRequest>>> waiting;
};

Answers* answers_of(WebKitWebContext* context) {
  return static_cast<Answers*>(g_object_get_data(G_OBJECT(context), kStoreKey));
}

// The engine hands a new page process the origins it may tell
// Notification.permission of. Engine 2.50 shows only the granted ones there
// ("granted"); a denied origin reads "default" until the page asks, when the
// kept "denied" answers at once (ask_notification_permission).
void tell_engine(WebKitWebContext* context, const Answers& kept) {
  GList* allowed = nullptr;
  GList* denied = nullptr;
  for (const auto& [origin, answer] : kept.answers) {
    WebKitSecurityOrigin* o = webkit_security_origin_new_for_uri(origin.c_str());
    if (answer == window::NotificationAnswer::Granted)
      allowed = g_list_prepend(allowed, o);
    else
      denied = g_list_prepend(denied, o);
  }
  webkit_web_context_initialize_notification_permissions(context, allowed, denied);
  g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
  g_list_free_full(denied, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
}

void on_initialize_permissions(WebKitWebContext* context, gpointer) {
  if (const Answers* kept = answers_of(context)) tell_engine(context, *kept);
}

void read_answers(Answers& kept) {
  gchar* raw_text = nullptr;
  gsize length = 0;
  GError* raw_error = nullptr;
  const bool read = g_file_get_contents(kept.path->c_str(), &raw_text, &length, &raw_error);
  const GCharPtr text(raw_text);
  const GErrorPtr error(raw_error);
  if (!read) {
    // No file yet: nothing has been answered.
    if (!g_error_matches(error.get(), G_FILE_ERROR, G_FILE_ERROR_NOENT))
      log::warning("notification answers of earlier runs are not used: {}", log::escape(error->message));
    return;
  }
  auto answers = window::read_notification_answers(std::string_view(text.get(), length));
  if (!answers) {
    log::warning(
        "notification answers of earlier runs are not used: {} is {} (it is replaced at the next answer)",
        log::escape(*kept.path), answers.error());
    return;
  }
  for (const auto& skipped : answers->skipped)
    log::warning("{}: an entry is left out: {}", log::escape(*kept.path), log::escape(skipped));
  kept.answers = std::move(answers->answers);
}

// Written whole to a temporary file that then replaces the old one, so a
// crash or a full disk never leaves half a file.
void write_answers(const Answers& kept) {
  if (!kept.path) return;
  const GCharPtr folder(g_path_get_dirname(kept.path->c_str()));
  const std::string text = window::write_notification_answers(kept.answers);
  GError* raw = nullptr;
  const bool written =
      g_mkdir_with_parents(folder.get(), 0700) == 0 &&
      g_file_set_contents_full(kept.path->c_str(), text.c_str(), static_cast<gssize>(text.size()),
                               G_FILE_SET_CONTENTS_CONSISTENT, 0600, &raw);
  const GErrorPtr error(raw);
  if (!written)
    log::warning("the notification answer holds for this run only: cannot write {}: {}",
                 log::escape(*kept.path), log::escape(error ? error->message : g_strerror(errno)));
}

void answer(WebKitPermissionRequest* request, bool allow) {
  if (allow)
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
}

// An open question: the context (which holds the answers) and the origin.
// Gone without an answer (the window closed under it), its waiting requests
// are dropped, which the engine takes as a refusal.
struct Question {
  GObjectPtr<WebKitWebContext> context;
  std::string origin;
  ~Question() {
    if (Answers* kept = answers_of(context.get())) kept->waiting.erase(origin);
  }
};

void on_question_response(GtkDialog* dialog, int response, Question* question) {
  Answers* kept = answers_of(question->context.get());
  if (kept) {
    const auto waiting = std::exchange(kept->waiting[question->origin], {});
    kept->waiting.erase(question->origin);
    const bool allow = response == GTK_RESPONSE_ACCEPT;
    // Only an explicit answer is kept: a question closed without one (its
    // close button, Escape) refuses this time and asks again next time.
    if (response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_REJECT) {
      kept->answers[question->origin] =
          allow ? window::NotificationAnswer::Granted : window::NotificationAnswer::Denied;
      write_answers(*kept);
      tell_engine(question->context.get(), *kept);
      log::info("notifications from {}: {}", question->origin, allow ? "allowed" : "denied");
    }
    for (const auto& request : waiting) answer(request.get(), allow);
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_notification_clicked(WebKitNotification*, WebviewId* webview) {
  GtkPlatform* platform = GtkPlatform::active();
  if (!platform) return;
  if (const WebviewState* state = platform->webview_state(*webview)) platform->present_window(state->window);
}

}  // namespace

void keep_notification_permissions(WebKitWebContext* context, GApplication* application) {
  // The engine names the program to the notification service by the default
  // application's id (the "desktop-entry" hint, through which the desktop
  // shows the launcher's name and icon beside a notification); without one
  // it makes up an "org.webkit.app-..." name that no launcher has. The
  // program's registered application is the one (it clears itself as the
  // default when it goes).
  if (application && !g_application_get_default()) g_application_set_default(application);
  auto kept = std::make_unique<Answers>();
  WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(context);
  if (!webkit_website_data_manager_is_ephemeral(manager)) {
    // The folder the cookies are kept in (web_context.cpp): the context's
    // own, or the engine's default under the program's name.
    const char* base = webkit_website_data_manager_get_base_data_directory(manager);
    const GCharPtr path(base ? g_build_filename(base, kFileName, nullptr)
                             : g_build_filename(g_get_user_data_dir(), g_get_prgname(), kFileName, nullptr));
    kept->path = path.get();
    read_answers(*kept);
  }
  tell_engine(context, *kept);
  g_object_set_data_full(
      G_OBJECT(context), kStoreKey, kept.release(),
      +[](gpointer data) { delete static_cast<Answers*>(data); });
  connect_for_life(context, "initialize-notification-permissions", on_initialize_permissions);
}

gboolean ask_notification_permission(WebKitWebView* view, WebKitNotificationPermissionRequest* request) {
  auto* permission = WEBKIT_PERMISSION_REQUEST(request);
  WebKitWebContext* context = webkit_web_view_get_context(view);
  Answers* kept = answers_of(context);
  const char* uri = webkit_web_view_get_uri(view);
  const auto origin = window::notification_origin(uri ? uri : "");
  if (!kept || !origin) {
    // No site to name in the question.
    webkit_permission_request_deny(permission);
    return TRUE;
  }
  // The engine asks again for an origin it was told of: the kept answer
  // stands, and the user is not asked twice.
  if (const auto it = kept->answers.find(*origin); it != kept->answers.end()) {
    answer(permission, it->second == window::NotificationAnswer::Granted);
    return TRUE;
  }
  auto& waiting = kept->waiting[*origin];
  waiting.push_back(GObjectPtr<WebKitPermissionRequest>::ref(permission));
  if (waiting.size() > 1) return TRUE;  // the question is on the screen already

  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWidget* dialog = gtk_message_dialog_new(
      GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr,
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_MESSAGE_QUESTION,
      GTK_BUTTONS_NONE, "Allow %s to show notifications?", origin->c_str());
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(dialog), "%s",
      "Its notifications appear on your desktop, also while the window is in the background.");
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Deny", GTK_RESPONSE_REJECT, "_Allow", GTK_RESPONSE_ACCEPT,
                         nullptr);
  connect_owning(GTK_DIALOG(dialog), "response", on_question_response,
                 std::make_unique<Question>(GObjectPtr<WebKitWebContext>::ref(context), *origin));
  gtk_widget_show(dialog);
  return TRUE;
}

gboolean on_show_notification(WebKitWebView*, WebKitNotification* notification, WebviewState* state) {
  connect_owning(notification, "clicked", on_notification_clicked, std::make_unique<WebviewId>(state->id));
  return FALSE;  // the engine's own handler shows it
}

}  // namespace quarnel::platform::gtk
