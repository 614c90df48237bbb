// Webviews: creation with their context, scripts, schemes and settings; the
// script messages of `window.ipc`; navigation, new-window and load notices.

#include <cstdint>
#include <string>
#include <string_view>

#include "support/log.hpp"
#include "window/platform/gtk/gtk_platform.hpp"

namespace quarnel::platform::gtk {
namespace {

// The allocator keeps what a large message (and its copies and parsed form)
// took for later; a page that sent tens of megabytes once should not leave
// the program that much bigger for good.
constexpr std::size_t kLargeMessage = std::size_t{8} * 1024 * 1024;

// One script message as the relay forwards it: the URL of the document that
// posted it, a line break, and the text the page posted. Only the relay can
// post in its world, so anything of another shape is not ours and is dropped.
// Returns whether the message was a large one.
bool deliver_message(WebviewState& w, JSCValue* value) {
  if (!jsc_value_is_string(value)) return false;
  const GCharPtr text(jsc_value_to_string(value));
  const std::string_view posted = text ? text.get() : "";
  const std::size_t line_break = posted.find('\n');
  if (line_break == std::string_view::npos) return false;
  // A copy: the handler may close the window, and the state with it.
  const MessageHandler handler = w.ipc_handler;
  handler(w.id, std::string(posted.substr(line_break + 1)), std::string(posted.substr(0, line_break)));
  return posted.size() >= kLargeMessage;
}

// The relay posts one message as a text, and the messages that a page made
// in one task after its first in arrays of such texts: one crossing to this
// process for many instead of one each. They are handed on one by one, in order,
// as long as the webview that posted them is there to answer.
void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, WebviewState* w) {
  GtkPlatform* platform = w->platform;
  const WebviewId id = w->id;
  platform->guard([&] {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    const auto loop = platform->shared_loop();
    bool large = false;
    if (!jsc_value_is_array(value)) {
      large = w->ipc_handler && deliver_message(*w, value);
    } else {
      const auto count = GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(value, "length"));
      const std::int32_t length = jsc_value_to_int32(count.get());
      for (std::int32_t i = 0; i < length; ++i) {
        WebviewState* state = platform->webview_state(id);
        if (!state || !state->ipc_handler) break;
        const auto item = GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property_at_index(value, i));
        large = deliver_message(*state, item.get()) || large;
      }
    }
    if (large) trim_later(*loop);
  });
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          WebviewState* w) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // No new-window handler: nothing opens.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const WebviewId id = w->id;
    if (!w->platform->forward(true, &PlatformEvents::on_navigation, id, uri ? uri : "")) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  // Responses, including ones the webview cannot show, go to the engine;
  // downloads are cancelled as they start.
  return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, WebviewState*) { return nullptr; }

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, WebviewState* w) {
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
  const char* uri = webkit_web_view_get_uri(view);
  const PageLoad state = event == WEBKIT_LOAD_STARTED ? PageLoad::Started : PageLoad::Finished;
  const WebviewId id = w->id;
  w->platform->forward(&PlatformEvents::on_page_load, id, state, uri ? uri : "");
}

// Failures that are not the network's: a navigation replaced by another, one
// a policy decision stopped, a download, a plug-in.
bool not_the_networks(const GError* error) {
  return g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
         g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST) ||
         error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_DOWNLOAD_ERROR ||
         error->domain == WEBKIT_PLUGIN_ERROR;
}

gboolean report_failure(WebviewState* w, LoadFailure failure) {
  const WebviewId id = w->id;
  return w->platform->forward(false, &PlatformEvents::on_load_failed, id, failure);
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, WebviewState* w) {
  if (not_the_networks(error)) return FALSE;
  log::warning("page load failed: {}: {}", log::escape(uri ? uri : ""), log::escape(error->message));
  return report_failure(w, {LoadFailure::Kind::Network, uri ? uri : "", error->message});
}

gboolean on_load_failed_with_tls_errors(WebKitWebView*, char* uri, GTlsCertificate*,
                                        GTlsCertificateFlags flags, WebviewState* w) {
  std::string detail = "the certificate";
  if (flags & G_TLS_CERTIFICATE_UNKNOWN_CA)
    detail += " is not signed by a known authority";
  else if (flags & G_TLS_CERTIFICATE_BAD_IDENTITY)
    detail += " does not name this site";
  else if (flags & G_TLS_CERTIFICATE_EXPIRED)
    detail += " has expired";
  else if (flags & G_TLS_CERTIFICATE_NOT_ACTIVATED)
    detail += " is not valid yet";
  else if (flags & G_TLS_CERTIFICATE_REVOKED)
    detail += " has been revoked";
  else
    detail += " was not accepted";
  log::warning("page load failed: {}: {}", log::escape(uri ? uri : ""), detail);
  return report_failure(w, {LoadFailure::Kind::Certificate, uri ? uri : "", detail});
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, WebviewState* w) {
  // Ended through the API is the program's own doing (a webview going away).
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  const WebProcessEnd why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? WebProcessEnd::Crashed
                            : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? WebProcessEnd::OutOfMemory
                                                                                 : WebProcessEnd::Ended;
  const WebviewId id = w->id;
  w->platform->forward(&PlatformEvents::on_web_process_ended, id, why);
}

// The address of the program's own pages. The webview's init scripts are
// kept off it, so such a page never gets the bridge.
const std::string kLocalPageUri = std::string(kLocalPageScheme) + "://page/";
const std::string kLocalPages = std::string(kLocalPageScheme) + "://*/*";
const char* const kNotOnLocalPages[] = {kLocalPages.c_str(), nullptr};

// The page's size is the webview's, whatever the window holds besides it.
void on_size_allocate(GtkWidget* widget, GdkRectangle* allocation, WebviewState* state) {
  WindowState* window = state->platform->window_state(state->window);
  if (!window) return;
  const int scale = gtk_widget_get_scale_factor(widget);
  const window::PhysicalSize size{allocation->width * scale, allocation->height * scale};
  if (size == window->last_size) return;
  window->last_size = size;
  state->platform->emit(window->id, Resized{size});
}

GObjectPtr<WebKitUserContentManager> content_manager(const std::vector<bridge::PageScript>& init_scripts) {
  auto content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  for (const auto& script : init_scripts) {
    const auto frames =
        script.main_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES;
    const auto when = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
    const UserScriptPtr user_script(
        script.shell_world
            ? webkit_user_script_new_for_world(script.source.c_str(), frames, when, kBridgeWorld, nullptr,
                                               kNotOnLocalPages)
            : webkit_user_script_new(script.source.c_str(), frames, when, nullptr, kNotOnLocalPages));
    webkit_user_content_manager_add_script(content.get(), user_script.get());
  }
  return content;
}

GObjectPtr<WebKitSettings> settings_for(const NativeWebviewOptions& o) {
  auto settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
  if (o.user_agent) webkit_settings_set_user_agent(settings.get(), o.user_agent->c_str());
  // With scripts disabled the page's own scripts do not run, while the
  // bridge's injected ones still do.
  webkit_settings_set_enable_javascript_markup(settings.get(), !o.javascript_disabled);
  webkit_settings_set_enable_tabs_to_links(settings.get(), TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), FALSE);
  webkit_settings_set_media_playback_requires_user_gesture(settings.get(), FALSE);
  // Calls in the front end, where the engine was built with WebRTC (camera
  // and microphone already go through the permission question).
  webkit_settings_set_enable_webrtc(settings.get(), TRUE);
  return settings;
}

}  // namespace

std::expected<WebviewId, Error> GtkPlatform::create_webview(WindowId window_id, NativeWebviewOptions o) {
  WindowState* window = window_state(window_id);
  if (!window) return std::unexpected(window::make_error(window::ErrorKind::WindowNotFound));

  const auto context = web_context(o);
  if (!context) return std::unexpected(context.error());
  for (const auto& [scheme, handler] : o.schemes) register_scheme(*context, scheme);
  prepare_chosen_folders(*context, o.data_directory);

  const auto content = content_manager(o.init_scripts);
  const auto settings = settings_for(o);
  const gboolean automated = o.automation && *context == automation_context_;
  GtkWidget* widget = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", *context, "user-content-manager", content.get(),
                   "settings", settings.get(), "is-controlled-by-automation", automated, nullptr));
  if (!widget)
    return std::unexpected(
        window::make_error(window::ErrorKind::CreateWebview, "the engine made no webview"));

  auto state = std::make_unique<WebviewState>();
  state->platform = this;
  state->id = next_webview_++;
  state->window = window_id;
  state->view = WEBKIT_WEB_VIEW(widget);
  for (auto& [scheme, handler] : o.schemes) state->schemes.emplace(scheme, std::move(handler));
  state->ipc_handler = std::move(o.ipc_handler);

  // The page area is opaque even in a transparent window, unless a colour
  // says otherwise.
  GdkRGBA background{1, 1, 1, 1};
  if (o.background_color) {
    const auto& c = *o.background_color;
    background = {c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
  }
  webkit_web_view_set_background_color(state->view, &background);

  state->signals.push_back(
      connect(content.get(), "script-message-received::ipc", on_script_message, state.get()));
  webkit_user_content_manager_register_script_message_handler_in_world(content.get(), "ipc", kBridgeWorld);
  connect_webview_signals(*state, o.drag_drop);

  gtk_box_pack_end(GTK_BOX(window->content), widget, TRUE, TRUE, 0);
  window->webview = state.get();
  const WebviewId id = state->id;
  WebKitWebView* view = state->view;
  webviews_.emplace(id, std::move(state));

  if (!o.url.empty()) webkit_web_view_load_uri(view, o.url.c_str());
  gtk_widget_show(widget);
  if (window->visible) {
    gtk_widget_show(window->widget);
    // The webview takes keyboard input; a focused window is brought forward.
    gtk_widget_grab_focus(widget);
    if (window->focus) gtk_window_present(GTK_WINDOW(window->widget));
  }
  return id;
}

void GtkPlatform::connect_webview_signals(WebviewState& state, bool drag_drop) {
  auto& s = state.signals;
  s.push_back(connect(state.view, "decide-policy", on_decide_policy, &state));
  s.push_back(connect(state.view, "create", on_create, &state));
  s.push_back(connect(state.view, "load-changed", on_load_changed, &state));
  s.push_back(connect(state.view, "permission-request", on_permission_request, &state));
  s.push_back(connect(state.view, "show-notification", on_show_notification, &state));
  s.push_back(connect(state.view, "load-failed", on_load_failed, &state));
  s.push_back(connect(state.view, "load-failed-with-tls-errors", on_load_failed_with_tls_errors, &state));
  s.push_back(connect(state.view, "web-process-terminated", on_web_process_terminated, &state));
  s.push_back(connect(GTK_WIDGET(state.view), "size-allocate", on_size_allocate, &state));
  check_spelling_once_typed(state.view);
  connect_leave_page(state);
  connect_file_chooser(state);
  filter_context_menu(state);
  if (drag_drop) connect_drag_drop(state);
}

WebviewState* GtkPlatform::webview_state(WebviewId id) {
  const auto it = webviews_.find(id);
  return it == webviews_.end() ? nullptr : it->second.get();
}

WebviewState* GtkPlatform::webview_by_view(WebKitWebView* view) {
  for (auto& [id, state] : webviews_)
    if (state->view == view) return state.get();
  return nullptr;
}

void GtkPlatform::evaluate_script(WebviewId id, std::string script) {
  if (auto* w = webview_state(id))
    webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

void GtkPlatform::load_url(WebviewId id, const std::string& url) {
  if (auto* w = webview_state(id)) webkit_web_view_load_uri(w->view, url.c_str());
}

void GtkPlatform::show_local_page(WebviewId id, const std::string& html) {
  if (auto* w = webview_state(id)) webkit_web_view_load_html(w->view, html.c_str(), kLocalPageUri.c_str());
}

std::string GtkPlatform::webview_url(WebviewId id) {
  auto* w = webview_state(id);
  const char* uri = w ? webkit_web_view_get_uri(w->view) : nullptr;
  return uri ? uri : "";
}

}  // namespace quarnel::platform::gtk
