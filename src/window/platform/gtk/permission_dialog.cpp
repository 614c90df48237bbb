// Camera and microphone requests: the user decides in a small dialog.
// Notification requests go to notifications.cpp. Every other permission
// keeps the engine's default, which is to deny.

#include "window/platform/gtk/gtk_platform.hpp"

namespace quarnel::platform::gtk {
namespace {

// Turns a camera or microphone request into a dialog and answers it later. on_permission_request
// builds the dialog, hands it a reference to the request and returns at once; on_response then
// settles the request and destroys the dialog.
void on_response(GtkDialog* dialog, int response, GObjectPtr<WebKitPermissionRequest>* request) {
  // Only the Allow button gives ACCEPT. Closing the dialog with Escape or from its title bar
  // arrives as another response and so denies.
  if (response == GTK_RESPONSE_ACCEPT)
    webkit_permission_request_allow(request->get());
  else
    webkit_permission_request_deny(request->get());
  // The request's reference goes with the dialog.
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

}  // namespace

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, WebviewState*) {
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request))
    return ask_notification_permission(view, WEBKIT_NOTIFICATION_PERMISSION_REQUEST(request));
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
  auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
  const bool video = webkit_user_media_permission_is_for_video_device(media);
  const bool audio = webkit_user_media_permission_is_for_audio_device(media);
  const char* what = video && audio ? "your camera and microphone"
                     : video        ? "your camera"
                                    : "your microphone";
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  const char* uri = webkit_web_view_get_uri(view);
  GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(toplevel), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                             GTK_BUTTONS_NONE, "Allow this page to use %s?", what);
  // The address goes in as an argument, never as the format: an escape such as %20 in it would
  // otherwise be read as a conversion. It is null until the view has an address.
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", uri ? uri : "");
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Deny", GTK_RESPONSE_REJECT, "_Allow", GTK_RESPONSE_ACCEPT,
                         nullptr);
  // The answer comes after this handler has returned, so the request needs a reference of its own
  // to live until then.
  connect_owning(GTK_DIALOG(dialog), "response", on_response,
                 std::make_unique<GObjectPtr<WebKitPermissionRequest>>(
                     GObjectPtr<WebKitPermissionRequest>::ref(request)));
  gtk_widget_show(dialog);
  // TRUE claims the request although it is still unanswered; FALSE would let the engine's default
  // deny it while the dialog is open.
  return TRUE;
}

}  // namespace quarnel::platform::gtk
