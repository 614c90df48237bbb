// The bridge's page side against the floor in one page. The program's own
// page scripts (the relay in its world, the rest in the page's) are injected
// into a bare webview whose native side answers every call with the refusal
// at once, as the floors do; the page then alternates the bridge's `invoke`
// with the floor's bare call of the same transport, round by round:
//   - default: `invoke` over the `ipc` scheme against a plain `fetch` POST;
//   - --messages: the page's policy makes the bridge fall back to script
//     messages, against a bare handler whose answer is an evaluated script.
// Both run in one process and one page, so what differs between them is the
// page side alone (the scripts, the hop to the relay's world, the relay's
// message). Prints one JSON line of per-round figures. This page is not the
// bench page, though: in it the floor's own fetch is slow as well (about
// 7,000 calls a second in flight against 11,000 in the bench page), so the
// two kinds can look alike here where tools/bench.sh finds the program well
// behind; --url runs the bench page itself.
//
// With --only, one kind alone, for comparing launches: in one page the two
// kinds share the engine's heap, and with it the collections that the
// garbage of either sets off.
//
// With --url, the webview loads that page instead (tools/bench.sh's bench
// page, whose figures the runner reads), with the same scripts and the same
// native answer. With --hop-only as well, the page gets, instead of the
// bridge, what keeping the key out of the page's world costs by itself: the
// calls of a task cross to a world of the shell's own in one event, which
// fetches each exactly as the floor's page does and answers each by another,
// with none of the bridge's steps. The bench runner measures it beside the
// program and the floor, so that each run shows how much of the program's gap
// is the design's and how much the bridge's own work.
//
//   tools/with-display.sh bench_page_side [--messages] [--sandbox] [--only bridge|floor] [ROUNDS]
//   tools/with-display.sh bench_page_side [--sandbox] [--hop-only] --url <page URL>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "bridge/page_scripts.hpp"

namespace {

constexpr std::string_view kRefusal = "\"Command plugin:shell|open not allowed by ACL\"";
constexpr const char* kShellWorld = "bench-shell";

WebKitWebView* g_view = nullptr;
int g_status = 1;

void evaluate(const std::string& script) {
  webkit_web_view_evaluate_javascript(g_view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

// The floor's scheme answer (see floor/floor_shell.cpp).
void on_ipc_scheme(WebKitURISchemeRequest* request, gpointer) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const bool preflight = method && std::strcmp(method, "OPTIONS") == 0;
  const std::string_view body = preflight ? std::string_view() : kRefusal;
  GBytes* bytes = g_bytes_new_static(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(reply, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (preflight) {
    soup_message_headers_append(headers, "Access-Control-Allow-Headers", "*");
  } else {
    soup_message_headers_append(headers, "Bridge-Response", "error");
    soup_message_headers_append(headers, "Content-Type", "application/json");
    webkit_uri_scheme_response_set_content_type(reply, "application/json");
  }
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  soup_message_headers_append(headers, "Access-Control-Expose-Headers", "Bridge-Response");
  webkit_uri_scheme_response_set_http_headers(reply, headers);
  webkit_uri_scheme_request_finish_with_response(request, reply);
  g_object_unref(reply);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The relay's message: the page's URL, a line break, the invocation's text.
// The stand-in reads the error id and answers as the program answers a
// refusal, without parsing anything else.
void on_relay_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  if (const char* error = std::strstr(text, "\"error\":")) {
    const unsigned long id = std::strtoul(error + 8, nullptr, 10);
    evaluate("window.__BRIDGE_INTERNALS__.runCallback(" + std::to_string(id) + ", " + std::string(kRefusal) +
             ")");
  }
  g_free(text);
}

// The script-message floor's answer (see floor/floor_shell.cpp).
void on_floor_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* id = jsc_value_object_get_property(webkit_javascript_result_get_js_value(result), "id");
  evaluate("window.__floorReply(" + std::to_string(jsc_value_to_int32(id)) + ", " + std::string(kRefusal) +
           ")");
  g_object_unref(id);
}

void on_done(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  g_print("%s\n", text);
  g_status = std::strstr(text, "\"error\"") ? 1 : 0;
  g_free(text);
  gtk_main_quit();
}

void add_script(WebKitUserContentManager* content, const quarnel::bridge::PageScript& script) {
  WebKitUserScript* user_script =
      script.shell_world
          ? webkit_user_script_new_for_world(script.source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kShellWorld,
                                             nullptr, nullptr)
          : webkit_user_script_new(script.source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
}

// Rounds of 200 unmeasured and 2000 sequential calls, then 1000 in flight,
// for each kind in turn; the first round is not reported.
constexpr const char* kPage = R"(<!doctype html>
<meta charset="utf-8">%s
<p>page side</p>
<script>
(async () => {
  const done = (value) => window.webkit.messageHandlers.done.postMessage(JSON.stringify(value));
  try {
    const bridge = window.__BRIDGE_INTERNALS__;
    const refusal = 'Command plugin:shell|open not allowed by ACL';
    const payload = { path: 'https://example.com' };
    const pending = new Map();
    let next = 1;
    window.__floorReply = (id, answer) => {
      const settle = pending.get(id);
      pending.delete(id);
      settle(answer);
    };
    const kinds = {
      bridge: () => bridge.invoke('plugin:shell|open', payload).then(() => 'granted?', (error) => error),
      floor: %s,
    };
    await kinds.bridge();  // over script messages, this first call falls back
    const only = '%s';
    if (only) for (const kind of Object.keys(kinds)) if (kind !== only) delete kinds[kind];
    const result = {};
    for (const kind of Object.keys(kinds)) result[kind] = [];
    for (let round = 0; round <= %d; round++) {
      for (const kind of Object.keys(kinds)) {
        const call = kinds[kind];
        for (let i = 0; i < 200; i++) if ((await call()) !== refusal) throw new Error(kind + ' was not refused');
        const start = performance.now();
        for (let i = 0; i < 2000; i++) await call();
        const sequential = performance.now();
        const calls = [];
        for (let i = 0; i < 1000; i++) calls.push(call());
        const sent = performance.now();
        await Promise.all(calls);
        const end = performance.now();
        if (round > 0)
          result[kind].push({
            roundTripUs: Math.round(((sequential - start) / 2000) * 1000),
            synchronousUs: Math.round(((sent - sequential) / 1000) * 1000),
            callsPerSecond: Math.round(1000 / ((end - sequential) / 1000)),
          });
      }
    }
    done(result);
  } catch (e) {
    done({ error: String(e) });
  }
})();
</script>
)";

constexpr const char* kFetchFloor = R"(() =>
      fetch('ipc://localhost/plugin%3Ashell%7Copen', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(payload),
      }).then((response) => response.json()))";

constexpr const char* kMessageFloor = R"(() =>
      new Promise((resolve) => {
        const id = next++;
        pending.set(id, resolve);
        window.webkit.messageHandlers.floor.postMessage({ id, text: JSON.stringify({ cmd: 'plugin:shell|open', payload }) });
      }))";

// The hop alone (--hop-only): the page's world and the shell's meet on the
// document. The calls of one task cross to the shell's world together in one
// event at the task's end, as the bridge's do; the shell's world fetches each
// as the floor's page does and posts each answer back by an event. Just
// enough of the bridge's page-side names for the bench page to run.
constexpr const char* kHopPage = R"JS((() => {
  const pending = new Map();
  let next = 1;
  let calls = null;
  document.addEventListener('bench-hop-answer', (event) => {
    const { id, data } = event.detail;
    const settle = pending.get(id);
    pending.delete(id);
    settle(data);
  });
  const cross = () => {
    const batch = calls;
    calls = null;
    document.dispatchEvent(new CustomEvent('bench-hop-calls', { detail: batch }));
  };
  const none = () => 0;
  window.__BRIDGE_INTERNALS__ = {
    invoke: (cmd, payload) =>
      new Promise((resolve, reject) => {
        const id = next++;
        pending.set(id, reject);
        if (calls === null) {
          calls = [];
          queueMicrotask(cross);
        }
        calls.push({ id, url: 'ipc://localhost/' + encodeURIComponent(cmd), body: JSON.stringify(payload) });
      }),
    transformCallback: none,
    unregisterCallback: none,
    convertFileSrc: none,
    postMessage: none,
  };
  window.ipc = { postMessage: none };
})();)JS";

constexpr const char* kHopShell = R"JS(document.addEventListener('bench-hop-calls', (event) => {
  for (const { id, url, body } of event.detail) {
    fetch(url, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body })
      .then((response) => response.json())
      .then((data) => document.dispatchEvent(new CustomEvent('bench-hop-answer', { detail: { id, data } })));
  }
});)JS";

}  // namespace

int main(int argc, char** argv) {
  bool messages = false;
  bool sandbox = false;
  bool hop_only = false;
  const char* only = "";
  const char* url = nullptr;
  int rounds = 5;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--messages") == 0) {
      messages = true;
    } else if (std::strcmp(argv[i], "--sandbox") == 0) {
      sandbox = true;
    } else if (std::strcmp(argv[i], "--hop-only") == 0) {
      hop_only = true;
    } else if (std::strcmp(argv[i], "--url") == 0 && i + 1 < argc) {
      url = argv[++i];
    } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc &&
               (std::strcmp(argv[i + 1], "bridge") == 0 || std::strcmp(argv[i + 1], "floor") == 0)) {
      only = argv[++i];
    } else if (const int n = std::atoi(argv[i]); n > 0) {
      rounds = n;
    } else {
      argc = 0;  // the usage below
      break;
    }
  }
  if (argc == 0 || (hop_only && !url)) {
    g_printerr(
        "usage: %s [--messages] [--sandbox] [--only bridge|floor] [ROUNDS]\n"
        "       %s [--sandbox] [--hop-only] --url <page URL>\n",
        argv[0], argv[0]);
    return 2;
  }
  gtk_init(nullptr, nullptr);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_set_sandbox_enabled(context, sandbox);
  webkit_web_context_register_uri_scheme(context, "ipc", on_ipc_scheme, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "ipc");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  g_view = WEBKIT_WEB_VIEW(view);

  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(g_view);
  g_signal_connect(content, "script-message-received::ipc", G_CALLBACK(on_relay_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_in_world(content, "ipc", kShellWorld);
  g_signal_connect(content, "script-message-received::floor", G_CALLBACK(on_floor_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "floor");
  g_signal_connect(content, "script-message-received::done", G_CALLBACK(on_done), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "done");
  if (hop_only) {
    add_script(content, {.source = kHopPage});
    add_script(content, {.source = kHopShell, .shell_world = true});
  } else {
    // The program's scripts in the program's order: the bridge, then the
    // built-in groups' scripts.
    quarnel::bridge::BridgeScriptOptions options;
    options.invoke_key = "0000000000aaaaaaaaaa";
    options.window_label = options.webview_label = "main";
    for (const auto& script : quarnel::bridge::bridge_scripts(options)) add_script(content, script);
    for (const auto& script : {quarnel::bridge::path_script(), quarnel::bridge::event_script(),
                               quarnel::bridge::drag_region_script(), quarnel::bridge::print_script()})
      add_script(content, script);
  }

  const char* policy =
      messages ? R"(<meta http-equiv="Content-Security-Policy" content="connect-src 'self'">)" : "";
  char* page = g_strdup_printf(kPage, policy, messages ? kMessageFloor : kFetchFloor, only, rounds);
  if (url)
    webkit_web_view_load_uri(g_view, url);
  else
    webkit_web_view_load_html(g_view, page, "http://127.0.0.1/");
  g_free(page);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  gtk_main();
  return g_status;
}
