// The window shell over GTK 3 and WebKitGTK (API 4.1). This is the only code
// that sees the toolkit: it turns the core's requests into native windows and
// webviews and the toolkit's signals into the core's typed events.

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "window/platform/gtk/gobject_ptr.hpp"
#include "window/platform/gtk/scripts.hpp"
#include "window/platform/platform.hpp"

namespace quarnel::platform {
namespace {

using window::ErrorKind;
using window::make_error;

// G_CALLBACK is a macro and cannot take a lambda whose parameter list has
// commas in it; this does the same cast as a function.
template <typename R, typename... Args>
GCallback as_callback(R (*fn)(Args...)) {
  return reinterpret_cast<GCallback>(fn);
}

struct WebviewState;
class GtkPlatform;

// The script world of the shell's own in which the script-message handler and
// its relay live; pages (and their frames) run in the default world and
// cannot reach it.
constexpr const char* kBridgeWorld = "quarnel-bridge";

struct WindowState {
  WindowId id = 0;
  GtkWidget* widget = nullptr;  // the GtkWindow; owned by GTK once shown
  bool visible = true;
  bool focus = true;
  window::PhysicalSize last_size{-1, -1};
  window::PhysicalPosition last_position{INT32_MIN, INT32_MIN};
  WebviewState* webview = nullptr;
};

struct WebviewState {
  GtkPlatform* platform = nullptr;  // the owner of this state
  WebviewId id = 0;
  WindowId window = 0;
  WebKitWebView* view = nullptr;
  std::map<std::string, SchemeHandler, std::less<>> schemes;
  MessageHandler ipc_handler;
  // Disconnected with this state, so the handler never sees it freed.
  SignalConnection script_messages;
  // Drag-and-drop bookkeeping: GTK reports a leave right before a drop, so a
  // leave is only final once the main loop has moved on without a drop.
  bool drag_inside = false;
  bool drag_dropping = false;
  bool drag_want_enter = false;
  window::LogicalPosition drag_position;
};

// What outlives the platform for code that may run after it is gone (a
// command answering from a worker after the loop ended): a way to post to
// the main thread that fails cleanly once the platform has been destroyed.
struct Lifeline {
  std::mutex mutex;
  Platform* platform = nullptr;  // null once the platform is gone
  std::thread::id main_thread = std::this_thread::get_id();

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }
  std::expected<void, Error> post(Task task) {
    std::lock_guard lock(mutex);
    if (!platform) return std::unexpected(make_error(ErrorKind::EventLoopClosed));
    return platform->post(std::move(task));
  }
};

class GtkPlatform final : public Platform {
 public:
  GtkPlatform() : main_thread_(std::this_thread::get_id()) {
    active_ = this;
    lifeline_->platform = this;
  }
  ~GtkPlatform() override;

  // The platform of the running application. Callbacks registered on
  // process-wide engine objects reach the application through it.
  static GtkPlatform* active() { return active_; }
  WebKitWebView* automation_webview() const {
    for (const auto& [id, w] : webviews_)
      if (webkit_web_view_is_controlled_by_automation(w->view)) return w->view;
    return nullptr;
  }

  bool init() { return gtk_init_check(nullptr, nullptr); }

  int run(PlatformEvents& events) override;
  void stop(int status) override;
  std::expected<void, Error> post(Task task) override;
  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

  std::optional<window::Monitor> primary_monitor() override;
  std::optional<window::Monitor> monitor_at(window::LogicalPosition point) override;

  std::expected<WindowId, Error> create_window(const NativeWindowOptions& options) override;
  std::expected<WebviewId, Error> create_webview(WindowId window, NativeWebviewOptions options) override;
  void close_window(WindowId window) override;
  void destroy_window(WindowId window) override;

  void evaluate_script(WebviewId webview, std::string script) override;
  void load_url(WebviewId webview, const std::string& url) override;
  std::string webview_url(WebviewId webview) override;

  // Runs a callback from the toolkit into the core. A panic (or any escaped
  // exception) must not unwind through C frames: it is kept, the loop stops,
  // and run() raises it again once the loop has ended.
  template <typename F>
  void guard(F&& f) {
    try {
      f();
    } catch (...) {
      if (!pending_) pending_ = std::current_exception();
      if (loop_) g_main_loop_quit(loop_);
    }
  }

  PlatformEvents* events() { return events_; }
  WindowState* window_state(WindowId id) {
    const auto it = windows_.find(id);
    return it == windows_.end() ? nullptr : it->second.get();
  }
  WebviewState* webview_by_view(WebKitWebView* view) {
    for (auto& [id, state] : webviews_)
      if (state->view == view) return state.get();
    return nullptr;
  }
  void forget_window(WindowId id);
  void handle_scheme_request(const std::string& scheme, WebKitURISchemeRequest* request);

 private:
  WebKitWebContext* web_context(const NativeWebviewOptions& options, Error* error);
  void register_scheme(WebKitWebContext* context, const std::string& scheme);
  void connect_window_signals(WindowState& state);
  void connect_webview_signals(WebviewState& state, bool drag_drop);

  static inline GtkPlatform* active_ = nullptr;
  std::thread::id main_thread_;
  GMainLoop* loop_ = nullptr;
  PlatformEvents* events_ = nullptr;
  int status_ = 0;
  std::exception_ptr pending_;

  std::shared_ptr<Lifeline> lifeline_ = std::make_shared<Lifeline>();
  std::mutex post_mutex_;
  bool closed_ = false;
  // Posted tasks not run yet; the ones still here when the loop ends are
  // dropped then, so none can run in a later loop of the same process.
  std::set<GSource*> pending_sources_;

  WindowId next_window_ = 1;
  WebviewId next_webview_ = 1;
  std::map<WindowId, std::unique_ptr<WindowState>> windows_;
  std::map<WebviewId, std::unique_ptr<WebviewState>> webviews_;

  // Webviews with the same data directory share one web context.
  std::map<std::optional<std::string>, GObjectPtr<WebKitWebContext>> contexts_;
  std::vector<GObjectPtr<WebKitWebContext>> ephemeral_contexts_;
  WebKitWebContext* automation_context_ = nullptr;
};

// ---- Run loop ---------------------------------------------------------------------

GtkPlatform::~GtkPlatform() {
  {
    std::lock_guard lock(lifeline_->mutex);
    lifeline_->platform = nullptr;
  }
  if (active_ == this) active_ = nullptr;
  if (loop_) g_main_loop_unref(loop_);
}

int GtkPlatform::run(PlatformEvents& events) {
  events_ = &events;
  loop_ = g_main_loop_new(nullptr, FALSE);

  // Ctrl+C in a terminal and a polite kill end the program the way Quit does,
  // so clean-up runs and the status is 0.
  auto on_signal = +[](gpointer data) -> gboolean {
    auto* self = static_cast<GtkPlatform*>(data);
    self->guard([&] { self->events_->on_quit_requested(); });
    return G_SOURCE_CONTINUE;
  };
  const guint sigint = g_unix_signal_add(SIGINT, on_signal, this);
  const guint sigterm = g_unix_signal_add(SIGTERM, on_signal, this);

  // The loop is "ready" once it is actually running.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      +[](gpointer data) -> gboolean {
        auto* self = static_cast<GtkPlatform*>(data);
        self->guard([&] { self->events_->on_ready(); });
        return G_SOURCE_REMOVE;
      },
      this, nullptr);

  g_main_loop_run(loop_);

  std::set<GSource*> unrun;
  {
    std::lock_guard lock(post_mutex_);
    closed_ = true;
    unrun.swap(pending_sources_);
  }
  // Outside the lock: dropping a task may run destructors that post again
  // (and now fail).
  for (GSource* source : unrun) {
    g_source_destroy(source);
    g_source_unref(source);
  }
  g_source_remove(sigint);
  g_source_remove(sigterm);
  if (pending_) std::rethrow_exception(std::exchange(pending_, nullptr));
  return status_;
}

void GtkPlatform::stop(int status) {
  status_ = status;
  if (loop_) g_main_loop_quit(loop_);
}

std::expected<void, Error> GtkPlatform::post(Task task) {
  struct Posted {
    GtkPlatform* self;
    GSource* source;
    Task task;
  };
  std::lock_guard lock(post_mutex_);
  if (closed_) return std::unexpected(make_error(ErrorKind::EventLoopClosed));
  // An idle source is always queued, even from the main thread, and adding
  // one wakes the loop from any thread.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      +[](gpointer data) -> gboolean {
        auto* posted = static_cast<Posted*>(data);
        {
          std::lock_guard lock(posted->self->post_mutex_);
          if (posted->self->pending_sources_.erase(posted->source)) g_source_unref(posted->source);
        }
        posted->self->guard([&] { posted->task(); });
        return G_SOURCE_REMOVE;
      },
      new Posted{this, source, std::move(task)}, +[](gpointer data) { delete static_cast<Posted*>(data); });
  pending_sources_.insert(source);  // keeps the reference until run or dropped
  g_source_attach(source, nullptr);
  return {};
}

// ---- Monitors -----------------------------------------------------------------------

std::optional<window::Monitor> describe(GdkMonitor* monitor) {
  if (!monitor) return std::nullopt;
  const int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle geometry, work;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  // GDK speaks logical ("application") pixels; the core wants physical ones.
  const auto physical = [scale](const GdkRectangle& r) {
    return window::PhysicalRect{r.x * scale, r.y * scale, r.width * scale, r.height * scale};
  };
  return window::Monitor{physical(geometry), physical(work), static_cast<double>(scale)};
}

std::optional<window::Monitor> GtkPlatform::primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // X servers without RandR primaries (Xvfb among them) name none; the first
  // monitor is the primary one then.
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  return describe(monitor);
}

std::optional<window::Monitor> GtkPlatform::monitor_at(window::LogicalPosition point) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle r;
    gdk_monitor_get_geometry(monitor, &r);
    if (point.x >= r.x && point.y >= r.y && point.x < r.x + r.width && point.y < r.y + r.height)
      return describe(monitor);
  }
  return std::nullopt;
}

// ---- Windows --------------------------------------------------------------------------

GdkPixbuf* icon_pixbuf(const Icon& icon) {
  if (icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) return nullptr;
  // The pixels are constant data that outlives every window, so no copy.
  GBytes* bytes = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                icon.height, icon.width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

void apply_functions(GtkWidget* widget, const NativeWindowOptions& o) {
  // Window-manager functions the user may use. GDK_FUNC_ALL with other bits
  // means "all but these".
  int removed = 0;
  if (!o.maximizable) removed |= GDK_FUNC_MAXIMIZE;
  if (!o.minimizable) removed |= GDK_FUNC_MINIMIZE;
  if (!o.closable) removed |= GDK_FUNC_CLOSE;
  if (!o.resizable) removed |= GDK_FUNC_RESIZE;
  if (removed == 0) return;
  gtk_widget_realize(widget);
  gdk_window_set_functions(gtk_widget_get_window(widget), static_cast<GdkWMFunction>(GDK_FUNC_ALL | removed));
}

std::expected<WindowId, Error> GtkPlatform::create_window(const NativeWindowOptions& o) {
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!widget) return std::unexpected(make_error(ErrorKind::CreateWindow));
  GtkWindow* win = GTK_WINDOW(widget);

  gtk_window_set_title(win, o.title.c_str());
  const int width = static_cast<int>(o.inner_size.width);
  const int height = static_cast<int>(o.inner_size.height);
  gtk_window_set_default_size(win, width, height);
  if (!o.resizable) gtk_widget_set_size_request(widget, width, height);
  gtk_window_set_resizable(win, o.resizable);

  GdkGeometry hints{};
  int hint_mask = 0;
  if (o.min_size) {
    hints.min_width = static_cast<int>(o.min_size->width);
    hints.min_height = static_cast<int>(o.min_size->height);
    hint_mask |= GDK_HINT_MIN_SIZE;
  }
  if (o.max_size) {
    hints.max_width = o.max_size->width > 0 ? static_cast<int>(o.max_size->width) : G_MAXINT;
    hints.max_height = o.max_size->height > 0 ? static_cast<int>(o.max_size->height) : G_MAXINT;
    hint_mask |= GDK_HINT_MAX_SIZE;
  }
  if (hint_mask) gtk_window_set_geometry_hints(win, nullptr, &hints, static_cast<GdkWindowHints>(hint_mask));

  if (o.position) gtk_window_move(win, static_cast<int>(o.position->x), static_cast<int>(o.position->y));
  gtk_window_set_decorated(win, o.decorations);
  gtk_window_set_deletable(win, o.closable);
  gtk_window_set_keep_above(win, o.always_on_top);
  gtk_window_set_keep_below(win, o.always_on_bottom);
  if (o.visible_on_all_workspaces) gtk_window_stick(win);
  gtk_window_set_skip_taskbar_hint(win, o.skip_taskbar);
  gtk_window_set_accept_focus(win, o.focusable);
  gtk_window_set_focus_on_map(win, o.focus && o.focusable);
  if (o.window_classname) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_window_set_wmclass(win, o.window_classname->c_str(), o.window_classname->c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  if (o.parent) {
    if (auto* parent = window_state(*o.parent)) gtk_window_set_transient_for(win, GTK_WINDOW(parent->widget));
  }
  if (o.transparent) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget))) {
      gtk_widget_set_visual(widget, visual);
      gtk_widget_set_app_paintable(widget, TRUE);
    }
  }
  if (o.theme) {
    // GTK 3 has no per-window appearance; the preference is application-wide.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 *o.theme == context::Theme::Dark, nullptr);
  }
  if (o.icon) {
    if (GdkPixbuf* pixbuf = icon_pixbuf(*o.icon)) {
      gtk_window_set_icon(win, pixbuf);
      g_object_unref(pixbuf);
    }
  }
  apply_functions(widget, o);
  if (o.maximized) gtk_window_maximize(win);
  if (o.fullscreen) gtk_window_fullscreen(win);

  auto state = std::make_unique<WindowState>();
  state->id = next_window_++;
  state->widget = widget;
  state->visible = o.visible;
  state->focus = o.focus && o.focusable;
  connect_window_signals(*state);
  gtk_widget_queue_draw(widget);
  const WindowId id = state->id;
  windows_.emplace(id, std::move(state));
  return id;
}

void emit(GtkPlatform* self, WindowId id, const WindowEvent& event) {
  if (auto* events = self->events()) self->guard([&] { events->on_window_event(id, event); });
}

struct SignalData {
  GtkPlatform* self;
  WindowId id;
};

void GtkPlatform::connect_window_signals(WindowState& state) {
  auto* data = new SignalData{this, state.id};
  // The block lives as long as the widget: freed with the destroy handler.
  g_signal_connect_data(
      state.widget, "delete-event",
      as_callback(+[](GtkWidget*, GdkEvent*, SignalData* d) -> gboolean {
        // The core decides; it destroys the window itself when nobody holds
        // the close off.
        emit(d->self, d->id, CloseRequested{});
        return TRUE;
      }),
      data, nullptr, GConnectFlags(0));
  g_signal_connect_data(
      state.widget, "destroy", as_callback(+[](GtkWidget*, SignalData* d) {
        d->self->forget_window(d->id);
        emit(d->self, d->id, Destroyed{});
      }),
      data, +[](gpointer d, GClosure*) { delete static_cast<SignalData*>(d); }, GConnectFlags(0));
  g_signal_connect(state.widget, "configure-event",
                   as_callback(+[](GtkWidget* widget, GdkEventConfigure* event, SignalData* d) -> gboolean {
                     auto* w = d->self->window_state(d->id);
                     if (!w) return FALSE;
                     const int scale = gtk_widget_get_scale_factor(widget);
                     const window::PhysicalSize size{event->width * scale, event->height * scale};
                     int x = 0, y = 0;
                     gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
                     const window::PhysicalPosition position{x * scale, y * scale};
                     if (size != w->last_size) {
                       w->last_size = size;
                       emit(d->self, d->id, Resized{size});
                     }
                     if (position != w->last_position) {
                       w->last_position = position;
                       emit(d->self, d->id, Moved{position});
                     }
                     return FALSE;
                   }),
                   data);
  g_signal_connect(state.widget, "focus-in-event", as_callback(+[](GtkWidget*, GdkEvent*, SignalData* d) -> gboolean {
                     emit(d->self, d->id, Focused{true});
                     return FALSE;
                   }),
                   data);
  g_signal_connect(state.widget, "focus-out-event", as_callback(+[](GtkWidget*, GdkEvent*, SignalData* d) -> gboolean {
                     emit(d->self, d->id, Focused{false});
                     return FALSE;
                   }),
                   data);
  g_signal_connect(state.widget, "notify::scale-factor", as_callback(+[](GtkWidget* widget, GParamSpec*, SignalData* d) {
                     const int scale = gtk_widget_get_scale_factor(widget);
                     int width = 0, height = 0;
                     gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
                     emit(d->self, d->id, ScaleFactorChanged{double(scale), {width * scale, height * scale}});
                   }),
                   data);
  // GTK 3 themes are application-wide: every window hears of a change.
  g_signal_connect_object(gtk_settings_get_default(), "notify::gtk-application-prefer-dark-theme",
                          as_callback(+[](GtkSettings* settings, GParamSpec*, GtkWidget* widget) {
                            gboolean dark = FALSE;
                            g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
                            auto* d = static_cast<SignalData*>(g_object_get_data(G_OBJECT(widget), "quarnel-signal-data"));
                            if (d) emit(d->self, d->id, ThemeChanged{dark ? context::Theme::Dark : context::Theme::Light});
                          }),
                          state.widget, GConnectFlags(0));
  g_object_set_data(G_OBJECT(state.widget), "quarnel-signal-data", data);
}

void GtkPlatform::forget_window(WindowId id) {
  const auto it = windows_.find(id);
  if (it == windows_.end()) return;
  if (it->second->webview) webviews_.erase(it->second->webview->id);
  windows_.erase(it);
}

void GtkPlatform::close_window(WindowId id) {
  // Same path as the close button: delete-event, then the core's decision.
  if (auto* w = window_state(id)) gtk_window_close(GTK_WINDOW(w->widget));
}

void GtkPlatform::destroy_window(WindowId id) {
  if (auto* w = window_state(id)) gtk_widget_destroy(w->widget);
}

// ---- Webviews ---------------------------------------------------------------------------

WebKitWebContext* GtkPlatform::web_context(const NativeWebviewOptions& o, Error* error) {
  WebKitWebsiteDataManager* manager = nullptr;
  WebKitWebContext* context = nullptr;
  if (o.incognito) {
    // Nothing is stored between runs: a context of its own, never shared.
    ephemeral_contexts_.emplace_back(webkit_web_context_new_ephemeral());
    context = ephemeral_contexts_.back().get();
  } else if (auto it = contexts_.find(o.data_directory); it != contexts_.end()) {
    context = it->second.get();
  } else {
    if (o.data_directory) {
      if (g_mkdir_with_parents(o.data_directory->c_str(), 0700) != 0) {
        *error = make_error(ErrorKind::CreateWebview, "cannot create data directory " + *o.data_directory);
        return nullptr;
      }
      manager = webkit_website_data_manager_new("base-data-directory", o.data_directory->c_str(),
                                                "base-cache-directory", o.data_directory->c_str(), nullptr);
      context = webkit_web_context_new_with_website_data_manager(manager);
      g_object_unref(manager);
    } else {
      // The engine's default persistent store.
      context = WEBKIT_WEB_CONTEXT(g_object_ref(webkit_web_context_get_default()));
    }
    contexts_.emplace(o.data_directory, GObjectPtr<WebKitWebContext>(context));
  }
  // Downloads have no handler: every one is cancelled as it starts. Connected
  // once per context (the default one outlives any one platform).
  if (!g_object_get_data(G_OBJECT(context), "quarnel-downloads")) {
    g_object_set_data(G_OBJECT(context), "quarnel-downloads", GINT_TO_POINTER(1));
    g_signal_connect(context, "download-started",
                     as_callback(+[](WebKitWebContext*, WebKitDownload* download) { webkit_download_cancel(download); }),
                     nullptr);
  }
  if (o.proxy) {
    const std::string uri = std::string(o.proxy->kind == ProxyKind::Http ? "http" : "socks5") + "://" +
                            o.proxy->host + ":" + std::to_string(o.proxy->port);
    WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(uri.c_str(), nullptr);
    webkit_website_data_manager_set_network_proxy_settings(webkit_web_context_get_website_data_manager(context),
                                                           WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
    webkit_network_proxy_settings_free(settings);
  }
  if (o.automation && !automation_context_) {
    // The engine allows one automation context per process.
    webkit_web_context_set_automation_allowed(context, TRUE);
    automation_context_ = context;
    g_signal_connect(context, "automation-started",
                     as_callback(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
                       g_signal_connect(session, "create-web-view",
                                        as_callback(+[](WebKitAutomationSession*, gpointer) -> WebKitWebView* {
                                          GtkPlatform* p = GtkPlatform::active();
                                          return p ? p->automation_webview() : nullptr;
                                        }),
                                        nullptr);
                     }),
                     nullptr);
  }
  return context;
}

void GtkPlatform::register_scheme(WebKitWebContext* context, const std::string& scheme) {
  // The mark lives on the context itself: the default context outlives any
  // one platform, and a context's address may be reused after it is freed.
  const std::string mark = "quarnel-scheme:" + scheme;
  if (g_object_get_data(G_OBJECT(context), mark.c_str())) return;
  g_object_set_data(G_OBJECT(context), mark.c_str(), GINT_TO_POINTER(1));
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(),
      +[](WebKitURISchemeRequest* request, gpointer data) {
        const auto* name = static_cast<const std::string*>(data);
        // Requests are routed to the platform that runs now, never to one
        // that registered the scheme and has gone since.
        GtkPlatform* platform = GtkPlatform::active();
        if (!platform) {
          GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "the application has ended");
          webkit_uri_scheme_request_finish_error(request, error);
          g_error_free(error);
          return;
        }
        platform->guard([&] { platform->handle_scheme_request(*name, request); });
      },
      new std::string(scheme), +[](gpointer data) { delete static_cast<std::string*>(data); });
  // The page fetches these schemes from an https document: they must count
  // as secure and take part in CORS.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

std::vector<std::uint8_t> read_body(WebKitURISchemeRequest* request) {
  std::vector<std::uint8_t> body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  // Read to the end in chunks: a one-shot read of a large body is not safe.
  std::uint8_t chunk[64 * 1024];
  for (;;) {
    const gssize n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr);
    if (n <= 0) break;
    body.insert(body.end(), chunk, chunk + n);
  }
  g_object_unref(stream);
  return body;
}

// Completes a scheme request on the main thread, whoever answers it.
struct PendingRequest {
  std::shared_ptr<Lifeline> lifeline;
  WebKitURISchemeRequest* request;  // owned reference

  // The engine's objects are released on the main thread only. A request
  // that ends elsewhere (its platform gone at exit) is left to the process's
  // end rather than released on the wrong thread.
  ~PendingRequest() {
    if (lifeline->on_main_thread()) g_object_unref(request);
  }
};

void finish_request(WebKitURISchemeRequest* request, SchemeResponse response) {
  if (response.network_error) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "the request failed");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
  webkit_uri_scheme_response_set_status(reply, response.status, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
      webkit_uri_scheme_response_set_content_type(reply, value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(reply, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, reply);
  g_object_unref(reply);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void GtkPlatform::handle_scheme_request(const std::string& scheme, WebKitURISchemeRequest* request) {
  WebviewState* webview = webview_by_view(webkit_uri_scheme_request_get_web_view(request));
  const auto handler = webview ? webview->schemes.find(scheme) : decltype(webview->schemes)::iterator{};
  if (!webview || handler == webview->schemes.end()) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no handler for this scheme");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }

  SchemeRequest req;
  req.method = webkit_uri_scheme_request_get_http_method(request);
  req.uri = webkit_uri_scheme_request_get_uri(request);
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        headers,
        +[](const char* name, const char* value, gpointer out) {
          static_cast<std::vector<Header>*>(out)->emplace_back(name, value);
        },
        &req.headers);
  }
  req.read_body = [request] { return read_body(request); };

  auto pending = std::make_shared<PendingRequest>(lifeline_, WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
  // The responder may run on any thread; finishing (and the last unref of the
  // request when it is dropped unanswered) happens on the main thread.
  struct Release {
    std::shared_ptr<PendingRequest> pending;
    explicit Release(std::shared_ptr<PendingRequest> p) : pending(std::move(p)) {}
    Release(Release&&) noexcept = default;
    ~Release() {
      if (!pending || pending->lifeline->on_main_thread()) return;  // drops right here
      auto lifeline = pending->lifeline;
      (void)lifeline->post([p = std::move(pending)] {});
    }
  };
  SchemeResponder responder = [release = Release{pending}](SchemeResponse response) mutable {
    auto p = std::exchange(release.pending, nullptr);
    auto lifeline = p->lifeline;
    auto finish = [p, response = std::move(response)]() mutable { finish_request(p->request, std::move(response)); };
    if (lifeline->on_main_thread()) finish();
    else (void)lifeline->post(std::move(finish));
  };
  pending.reset();
  handler->second(webview->id, std::move(req), std::move(responder));
}

// A script message, as the relay forwards it: the text the page posted and
// the URL of the document that posted it. Only the relay can post in its
// world, so anything of another shape is not ours and is dropped.
void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, WebviewState* w) {
  GtkPlatform* self = w->platform;
  self->guard([&] {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!w->ipc_handler || !jsc_value_is_object(value)) return;
    const GObjectPtr<JSCValue> url(jsc_value_object_get_property(value, "url"));
    const GObjectPtr<JSCValue> message(jsc_value_object_get_property(value, "message"));
    if (!url || !message || !jsc_value_is_string(url.get())) return;
    const GCharPtr url_text(jsc_value_to_string(url.get()));
    const GCharPtr message_text(jsc_value_to_string(message.get()));
    // A copy: the handler may close the window, and the state with it.
    const MessageHandler handler = w->ipc_handler;
    handler(w->id, message_text ? message_text.get() : "", url_text ? url_text.get() : "");
  });
}

std::expected<WebviewId, Error> GtkPlatform::create_webview(WindowId window_id, NativeWebviewOptions o) {
  WindowState* window = window_state(window_id);
  if (!window) return std::unexpected(make_error(ErrorKind::WindowNotFound));

  Error error{ErrorKind::CreateWebview, {}};
  WebKitWebContext* context = web_context(o, &error);
  if (!context) return std::unexpected(error);
  for (const auto& [scheme, handler] : o.schemes) register_scheme(context, scheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The relay to the script-message handler, in the shell's own world and the
  // top-level document only; `window.ipc` (the first init script) talks to it.
  WebKitUserScript* relay =
      webkit_user_script_new_for_world(std::string(scripts::ipc_relay).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, relay);
  webkit_user_script_unref(relay);
  for (const auto& script : o.init_scripts) {
    WebKitUserScript* user_script = webkit_user_script_new(
        script.source.c_str(),
        script.main_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
  }

  WebKitSettings* settings = webkit_settings_new();
  if (o.user_agent) webkit_settings_set_user_agent(settings, o.user_agent->c_str());
  // With scripts disabled the page's own scripts do not run, while the
  // bridge's injected ones still do.
  webkit_settings_set_enable_javascript_markup(settings, !o.javascript_disabled);
  webkit_settings_set_enable_tabs_to_links(settings, TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);

  auto state = std::make_unique<WebviewState>();
  state->platform = this;
  state->id = next_webview_++;
  state->window = window_id;
  for (auto& [scheme, handler] : o.schemes) state->schemes.emplace(scheme, std::move(handler));
  state->ipc_handler = std::move(o.ipc_handler);

  GtkWidget* widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              content, "settings", settings, "is-controlled-by-automation",
                                              gboolean(o.automation && context == automation_context_), nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  if (!widget) return std::unexpected(make_error(ErrorKind::CreateWebview, "the engine made no webview"));
  state->view = WEBKIT_WEB_VIEW(widget);

  // The page area is opaque even in a transparent window, unless a colour
  // says otherwise.
  GdkRGBA background{1, 1, 1, 1};
  if (o.background_color) {
    const auto& c = *o.background_color;
    background = {c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
  }
  webkit_web_view_set_background_color(state->view, &background);

  state->script_messages = SignalConnection(
      content, g_signal_connect(content, "script-message-received::ipc", as_callback(on_script_message), state.get()));
  webkit_user_content_manager_register_script_message_handler_in_world(content, "ipc", kBridgeWorld);

  connect_webview_signals(*state, o.drag_drop);
  gtk_container_add(GTK_CONTAINER(window->widget), widget);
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

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;  // the engine's default: deny
  // Camera and microphone: the user decides.
  auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
  const bool video = webkit_user_media_permission_is_for_video_device(media);
  const bool audio = webkit_user_media_permission_is_for_audio_device(media);
  const char* what = video && audio ? "your camera and microphone" : video ? "your camera" : "your microphone";
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  const char* uri = webkit_web_view_get_uri(view);
  GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(toplevel), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                             GTK_BUTTONS_NONE, "Allow this page to use %s?", what);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", uri ? uri : "");
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Deny", GTK_RESPONSE_REJECT, "_Allow", GTK_RESPONSE_ACCEPT, nullptr);
  g_object_ref(request);
  g_signal_connect(dialog, "response", as_callback(+[](GtkDialog* d, int response, WebKitPermissionRequest* r) {
                     if (response == GTK_RESPONSE_ACCEPT) webkit_permission_request_allow(r);
                     else webkit_permission_request_deny(r);
                     g_object_unref(r);
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   request);
  gtk_widget_show(dialog);
  return TRUE;
}

std::vector<std::string> dropped_paths(GtkSelectionData* data) {
  std::vector<std::string> paths;
  gchar** uris = gtk_selection_data_get_uris(data);
  for (gchar** uri = uris; uri && *uri; ++uri) {
    if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  return paths;
}

struct ViewData {
  GtkPlatform* self;
  WebviewId id;
};

void GtkPlatform::connect_webview_signals(WebviewState& state, bool drag_drop) {
  auto* data = new ViewData{this, state.id};
  g_object_set_data_full(G_OBJECT(state.view), "quarnel-view-data", data,
                         +[](gpointer d) { delete static_cast<ViewData*>(d); });

  g_signal_connect(state.view, "decide-policy",
                   as_callback(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  ViewData* d) -> gboolean {
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                       // No new-window handler: nothing opens.
                       webkit_policy_decision_ignore(decision);
                       return TRUE;
                     }
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
                       auto* action = webkit_navigation_policy_decision_get_navigation_action(
                           WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                       const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                       bool allowed = true;
                       d->self->guard([&] { allowed = d->self->events()->on_navigation(d->id, uri ? uri : ""); });
                       if (!allowed) {
                         webkit_policy_decision_ignore(decision);
                         return TRUE;
                       }
                     }
                     // Responses, including ones the webview cannot show, go
                     // to the engine; downloads are cancelled as they start.
                     return FALSE;
                   }),
                   data);
  g_signal_connect(state.view, "create",
                   as_callback(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                   nullptr);
  g_signal_connect(state.view, "load-changed", as_callback(+[](WebKitWebView* view, WebKitLoadEvent event, ViewData* d) {
                     if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
                     const char* uri = webkit_web_view_get_uri(view);
                     const PageLoad state = event == WEBKIT_LOAD_STARTED ? PageLoad::Started : PageLoad::Finished;
                     d->self->guard([&] { d->self->events()->on_page_load(d->id, state, uri ? uri : ""); });
                   }),
                   data);
  g_signal_connect(state.view, "permission-request", as_callback(on_permission_request), nullptr);

  if (!drag_drop) return;
  // Drags are taken before the page sees them: these handlers run before the
  // webview's own and stop the signal.
  static GtkTargetEntry uri_list{const_cast<gchar*>("text/uri-list"), 0, 0};
  g_signal_connect(state.view, "drag-motion",
                   as_callback(+[](GtkWidget* widget, GdkDragContext* ctx, int x, int y, guint time, ViewData* d) -> gboolean {
                     auto it = d->self->webviews_.find(d->id);
                     if (it == d->self->webviews_.end()) return FALSE;
                     WebviewState& w = *it->second;
                     w.drag_position = {double(x), double(y)};
                     gdk_drag_status(ctx, GDK_ACTION_COPY, time);
                     if (!w.drag_inside) {
                       w.drag_inside = true;
                       w.drag_dropping = false;
                       w.drag_want_enter = true;
                       gtk_drag_get_data(widget, ctx, gdk_atom_intern_static_string(uri_list.target), time);
                     } else if (!w.drag_want_enter) {
                       emit(d->self, w.window, DragOver{w.drag_position});
                     }
                     return TRUE;
                   }),
                   data);
  g_signal_connect(state.view, "drag-leave", as_callback(+[](GtkWidget* widget, GdkDragContext*, guint, ViewData* d) {
                     g_signal_stop_emission_by_name(widget, "drag-leave");
                     // A drop is preceded by a leave; decide once the loop has
                     // seen whether a drop follows.
                     (void)d->self->post([self = d->self, id = d->id] {
                       auto it = self->webviews_.find(id);
                       if (it != self->webviews_.end() && it->second->drag_inside && !it->second->drag_dropping) {
                         it->second->drag_inside = false;
                         emit(self, it->second->window, DragLeave{});
                       }
                     });
                   }),
                   data);
  g_signal_connect(state.view, "drag-drop",
                   as_callback(+[](GtkWidget* widget, GdkDragContext* ctx, int x, int y, guint time, ViewData* d) -> gboolean {
                     auto it = d->self->webviews_.find(d->id);
                     if (it == d->self->webviews_.end()) return FALSE;
                     it->second->drag_dropping = true;
                     it->second->drag_position = {double(x), double(y)};
                     gtk_drag_get_data(widget, ctx, gdk_atom_intern_static_string(uri_list.target), time);
                     return TRUE;
                   }),
                   data);
  g_signal_connect(state.view, "drag-data-received",
                   as_callback(+[](GtkWidget* widget, GdkDragContext* ctx, int, int, GtkSelectionData* selection,
                                  guint, guint time, ViewData* d) {
                     g_signal_stop_emission_by_name(widget, "drag-data-received");
                     auto it = d->self->webviews_.find(d->id);
                     if (it == d->self->webviews_.end()) return;
                     WebviewState& w = *it->second;
                     auto paths = dropped_paths(selection);
                     if (w.drag_dropping) {
                       w.drag_inside = false;
                       w.drag_dropping = false;
                       w.drag_want_enter = false;
                       emit(d->self, w.window, DragDrop{std::move(paths), w.drag_position});
                       gtk_drag_finish(ctx, TRUE, FALSE, time);
                     } else if (w.drag_want_enter) {
                       w.drag_want_enter = false;
                       emit(d->self, w.window, DragEnter{std::move(paths), w.drag_position});
                     }
                   }),
                   data);
}

void GtkPlatform::evaluate_script(WebviewId id, std::string script) {
  const auto it = webviews_.find(id);
  if (it == webviews_.end()) return;
  webkit_web_view_evaluate_javascript(it->second->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void GtkPlatform::load_url(WebviewId id, const std::string& url) {
  if (const auto it = webviews_.find(id); it != webviews_.end()) webkit_web_view_load_uri(it->second->view, url.c_str());
}

std::string GtkPlatform::webview_url(WebviewId id) {
  const auto it = webviews_.find(id);
  if (it == webviews_.end()) return {};
  const char* uri = webkit_web_view_get_uri(it->second->view);
  return uri ? uri : "";
}

}  // namespace

std::expected<std::unique_ptr<Platform>, Error> create_platform() {
  auto platform = std::make_unique<GtkPlatform>();
  if (!platform->init()) return std::unexpected(make_error(ErrorKind::Platform, "cannot open the display"));
  return platform;
}

}  // namespace quarnel::platform
