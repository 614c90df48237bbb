// Web contexts (one per data directory, ephemeral ones for incognito
// webviews): their custom schemes, downloads and automation, the cookies kept
// between runs, the page process's sandbox and spell checking.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "support/log.hpp"
#include "window/platform/gtk/gtk_platform.hpp"

namespace quarnel::platform::gtk {
namespace {

// Downloads have no handler: every one is cancelled as it starts.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  webkit_download_cancel(download);
}

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer) {
  GtkPlatform* platform = GtkPlatform::active();
  return platform ? platform->automation_webview() : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  // The WebDriver server compares the client's browserName and
  // browserVersion with what the session says here, and refuses the session
  // on a mismatch. The engine reads it only while this signal runs.
  GtkPlatform* platform = GtkPlatform::active();
  if (const auto* automation = platform ? &platform->automation_info() : nullptr; automation && *automation) {
    const AutomationInfo& about = **automation;
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, about.name.c_str());
    webkit_application_info_set_version(info, about.major, about.minor, about.micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
  }
  // The session lives as long as the engine keeps it; so does this handler.
  connect_for_life(session, "create-web-view", on_automation_create_web_view);
}

// Engine callbacks registered on process-wide objects (the default context
// outlives any one platform) are connected once per context and reach the
// running platform through GtkPlatform::active().
bool first_time(WebKitWebContext* context, const std::string& what) {
  // The mark lives on the context itself: a context's address may be reused
  // after it is freed.
  const std::string mark = "quarnel-" + what;
  if (g_object_get_data(G_OBJECT(context), mark.c_str())) return false;
  g_object_set_data(G_OBJECT(context), mark.c_str(), GINT_TO_POINTER(1));
  return true;
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* name = static_cast<const std::string*>(data);
  // Requests are routed to the platform that runs now, never to one that
  // registered the scheme and has gone since.
  GtkPlatform* platform = GtkPlatform::active();
  if (!platform) {
    const GErrorPtr error = make_gerror(G_IO_ERROR, G_IO_ERROR_CLOSED, "the application has ended");
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  platform->guard([&] { platform->handle_scheme_request(*name, request); });
}

// Cookies are kept between runs as a browser keeps them: in an SQLite store in
// the context's data folder (the engine keeps them in memory otherwise, and
// the front end's sign-in would be gone at every start). Cookies without an
// expiry are the session's and are not written.
void keep_cookies(WebKitWebContext* context) {
  WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(context);
  if (webkit_website_data_manager_is_ephemeral(manager)) return;
  // The default context names no folder; the engine's own is the user's data
  // folder under the program's name.
  const char* base = webkit_website_data_manager_get_base_data_directory(manager);
  const GCharPtr fallback(base ? nullptr : g_build_filename(g_get_user_data_dir(), g_get_prgname(), nullptr));
  const char* folder = base ? base : fallback.get();
  if (g_mkdir_with_parents(folder, 0700) != 0) {
    log::warning("cookies are kept for this run only: cannot create {}", log::escape(folder));
    return;
  }
  const GCharPtr path(g_build_filename(folder, "cookies.sqlite", nullptr));
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                               path.get(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
}

// Text fields are checked for spelling in the user's languages, as text
// fields are on other desktops; English when the session names none.
// Loading the dictionaries adds some six megabytes to the program, which a
// page that is only read never needs: they are loaded when the user first
// types into any page of the context (see check_spelling_once_typed).
void check_spelling(WebKitWebContext* context) {
  const std::vector<std::string> languages = session_languages().dictionaries;
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
  webkit_web_context_set_spell_checking_languages(context, c_strings(languages).data());
}

// Whether the engine's sandbox can confine the page's process here: it needs
// bubblewrap and the namespaces it makes, which is found out by running
// bubblewrap as the engine would. The run is started with the program (see
// start_sandbox_probe) and awaited by the first web context, so the program's
// start does not wait for it.
struct SandboxProbe {
  bool started = false;
  bool installed = false;
  bool spawned = false;
  pid_t pid = 0;
};

SandboxProbe& sandbox_probe() {
  static SandboxProbe probe;
  return probe;
}

// Whether the probe's bubblewrap ran and succeeded; waits for it to end.
bool sandbox_probe_succeeded() {
  start_sandbox_probe();
  SandboxProbe& probe = sandbox_probe();
  if (!probe.installed) {
    log::warning("the page's process runs without its sandbox: bubblewrap (bwrap) is not installed");
    return false;
  }
  int status = 0;
  bool ran = false;
  if (probe.spawned) {
    pid_t ended = -1;
    do ended = waitpid(probe.pid, &status, 0);
    while (ended == -1 && errno == EINTR);
    ran = ended == probe.pid;
    probe.spawned = false;
  }
  if (!ran || !g_spawn_check_wait_status(status, nullptr)) {
    log::warning(
        "the page's process runs without its sandbox: this system does not let bubblewrap make "
        "the namespaces it needs (user namespaces may be turned off)");
    return false;
  }
  return true;
}

// Asked once, when the first web context is made.
bool sandbox_usable() {
  static const bool usable = [] {
    if (!sandbox_probe_succeeded()) return false;
    // The sandbox hands the page's process the session bus through a proxy
    // when the environment names one, and the engine gives up the whole
    // program when that bus is not there (a session that has gone, a stale
    // address). Such a bus serves no process of this program, so it is
    // named no more: the page's process then starts confined, with no bus.
    if (g_getenv("DBUS_SESSION_BUS_ADDRESS")) {
      GError* raw_bus_error = nullptr;
      const auto bus =
          GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_bus_error));
      const GErrorPtr bus_error(raw_bus_error);
      if (!bus) {
        log::warning("the page's process runs in its sandbox without a session bus: it cannot be reached: {}",
                     log::escape(bus_error ? bus_error->message : "no reason given"));
        await_early_bus();
        g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
      }
    }
    return true;
  }();
  return usable;
}

// The first key pressed in a webview: the key goes on to the page, and the
// engine checks the word being typed once spelling is on. The handler then
// leaves the webview, so later keys cost nothing.
gboolean on_first_key(GtkWidget* widget, GdkEvent*, gpointer) {
  WebKitWebContext* context = webkit_web_view_get_context(WEBKIT_WEB_VIEW(widget));
  if (first_time(context, "spelling")) check_spelling(context);
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(on_first_key), nullptr);
  return FALSE;
}

}  // namespace

void start_sandbox_probe() {
  SandboxProbe& probe = sandbox_probe();
  if (probe.started) return;
  probe.started = true;
  const GCharPtr bwrap(g_find_program_in_path("bwrap"));
  if (!bwrap) return;
  probe.installed = true;
  const char* argv[] = {bwrap.get(), "--unshare-all", "--die-with-parent", "--ro-bind", "/", "/",
                        "true",      nullptr};
  // posix_spawn starts the child without copying this process's memory
  // map, which a fork of a program with the web engine loaded takes
  // milliseconds to do. The child gets what g_spawn would give it: standard
  // error to /dev/null, no other descriptor past it, no blocked signals.
  // Reaped by sandbox_probe_succeeded: GLib reaps only the children it
  // watches, and this one it does not.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  probe.spawned =
      posix_spawn(&probe.pid, bwrap.get(), &actions, &attributes, const_cast<char**>(argv), environ) == 0;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
}

void check_spelling_once_typed(WebKitWebView* view) {
  connect_for_life(GTK_WIDGET(view), "key-press-event", on_first_key);
}

void register_scheme(WebKitWebContext* context, const std::string& scheme) {
  if (!first_time(context, "scheme:" + scheme)) return;
  auto name = std::make_unique<std::string>(scheme);
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(), on_scheme_request, name.release(),
      +[](gpointer data) { delete static_cast<std::string*>(data); });
  // The page fetches these schemes from an https document: they must count
  // as secure and take part in CORS.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

std::expected<WebKitWebContext*, Error> GtkPlatform::web_context(const NativeWebviewOptions& o) {
  WebKitWebContext* context = nullptr;
  if (o.incognito) {
    // Nothing is stored between runs: a context of its own, never shared.
    ephemeral_contexts_.push_back(GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral()));
    context = ephemeral_contexts_.back().get();
  } else if (auto it = contexts_.find(o.data_directory); it != contexts_.end()) {
    context = it->second.get();
  } else {
    GObjectPtr<WebKitWebContext> made;
    if (o.data_directory) {
      if (g_mkdir_with_parents(o.data_directory->c_str(), 0700) != 0)
        return std::unexpected(window::make_error(window::ErrorKind::CreateWebview,
                                                  "cannot create data directory " + *o.data_directory));
      const auto manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(
          webkit_website_data_manager_new("base-data-directory", o.data_directory->c_str(),
                                          "base-cache-directory", o.data_directory->c_str(), nullptr));
      made = GObjectPtr<WebKitWebContext>::adopt(
          webkit_web_context_new_with_website_data_manager(manager.get()));
    } else {
      // The engine's default persistent store.
      made = GObjectPtr<WebKitWebContext>::ref(webkit_web_context_get_default());
    }
    context = made.get();
    contexts_.emplace(o.data_directory, std::move(made));
  }
  // The page's process is confined before the context starts one: a remote
  // page's exploit then reaches neither the user's files nor other processes.
  if (first_time(context, "sandbox")) webkit_web_context_set_sandbox_enabled(context, sandbox_usable());
  if (first_time(context, "cookies")) keep_cookies(context);
  if (first_time(context, "notifications")) keep_notification_permissions(context, application_.get());
  if (first_time(context, "languages")) speak_session_languages(context);
  if (first_time(context, "downloads")) connect_for_life(context, "download-started", on_download_started);
  if (o.proxy) {
    const std::string uri = std::string(o.proxy->kind == ProxyKind::Http ? "http" : "socks5") + "://" +
                            o.proxy->host + ":" + std::to_string(o.proxy->port);
    const ProxySettingsPtr settings(webkit_network_proxy_settings_new(uri.c_str(), nullptr));
    webkit_website_data_manager_set_network_proxy_settings(
        webkit_web_context_get_website_data_manager(context), WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
        settings.get());
  }
  for (const auto& [host, pem] : o.trusted_certificates) {
    GError* raw = nullptr;
    const auto certificate =
        GObjectPtr<GTlsCertificate>::adopt(g_tls_certificate_new_from_pem(pem.c_str(), -1, &raw));
    const GErrorPtr error(raw);
    if (!certificate)
      return std::unexpected(window::make_error(window::ErrorKind::CreateWebview,
                                                "unusable certificate for " + host + ": " + error->message));
    webkit_web_context_allow_tls_certificate_for_host(context, certificate.get(), host.c_str());
  }
  if (o.automation && !automation_context_) {
    // The engine allows one automation context per process.
    webkit_web_context_set_automation_allowed(context, TRUE);
    automation_context_ = context;
    automation_info_ = *o.automation;
    if (first_time(context, "automation"))
      connect_for_life(context, "automation-started", on_automation_started);
  }
  return context;
}

WebKitWebView* GtkPlatform::automation_webview() const {
  for (const auto& [id, w] : webviews_)
    if (webkit_web_view_is_controlled_by_automation(w->view)) return w->view;
  return nullptr;
}

}  // namespace quarnel::platform::gtk
