// The floors: the least a native shell around the web engine can be. One
// window the program's size, one webview with the engine's defaults, and one
// way for the page to reach the native side, answering every call with the
// refusal the program gives a command its capability set does not grant:
//   - an `ipc` scheme (same status, headers and body shape as the program's);
//   - with --messages, a script-message handler `floor` instead: the page
//     posts {id, text} and the answer is a script evaluated in the page that
//     settles the page's promise for that id (`window.__floorReply`).
// tools/bench.sh measures the program against these side by side. Only the
// engine's C interfaces are used, so nothing here is the program's.
//
// With --sandbox the page's process is confined by the engine's sandbox, as
// the program's is wherever it can be.
//
//   bench_floor_shell [--messages] [--sandbox] <page URL>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

namespace {

void respond(WebKitURISchemeRequest* request, int status, const char* body, const char* type,
             bool preflight) {
  const gsize size = std::strlen(body);
  GBytes* bytes = g_bytes_new_static(body, size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(reply, status, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (preflight) {
    soup_message_headers_append(headers, "Access-Control-Allow-Headers", "*");
  } else {
    soup_message_headers_append(headers, "Bridge-Response", "error");
    soup_message_headers_append(headers, "Content-Type", type);
    webkit_uri_scheme_response_set_content_type(reply, type);
  }
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  soup_message_headers_append(headers, "Access-Control-Expose-Headers", "Bridge-Response");
  webkit_uri_scheme_response_set_http_headers(reply, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, reply);
  g_object_unref(reply);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_ipc(WebKitURISchemeRequest* request, gpointer) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method && std::strcmp(method, "OPTIONS") == 0)
    respond(request, 200, "", "text/plain", true);
  else
    respond(request, 200, "\"Command plugin:shell|open not allowed by ACL\"", "application/json", false);
}

// The leanest answer over script messages: read the id, evaluate one call.
void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer view) {
  JSCValue* message = webkit_javascript_result_get_js_value(result);
  JSCValue* id = jsc_value_object_get_property(message, "id");
  char script[128];
  const int size = g_snprintf(script, sizeof script,
                              "window.__floorReply(%d, \"Command plugin:shell|open not allowed by ACL\")",
                              jsc_value_to_int32(id));
  g_object_unref(id);
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script, size, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  bool messages = false;
  bool sandbox = false;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--messages") == 0) {
      messages = true;
    } else if (std::strcmp(argv[i], "--sandbox") == 0) {
      sandbox = true;
    } else {
      argc = 0;  // unknown option: the usage below
      break;
    }
  }
  if (argc < 2) {
    g_printerr("usage: %s [--messages] [--sandbox] <page URL>\n", argv[0]);
    return 2;
  }
  const char* page = argv[argc - 1];
  gtk_init(nullptr, nullptr);
  WebKitWebContext* context = webkit_web_context_get_default();
  // The engine's own confinement of the page's process, as the program has
  // it wherever bubblewrap can make its namespaces.
  webkit_web_context_set_sandbox_enabled(context, sandbox);
  if (!messages) webkit_web_context_register_uri_scheme(context, "ipc", on_ipc, nullptr, nullptr);
  // As the program does: the page is fetched from https in production, so the
  // scheme must count as secure and take part in CORS.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "ipc");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Floor Shell");
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  if (messages) {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view));
    g_signal_connect(content, "script-message-received::floor", G_CALLBACK(on_message), view);
    webkit_user_content_manager_register_script_message_handler(content, "floor");
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), page);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(view);
  gtk_main();
  return 0;
}
