#pragma once
// The window shell over GTK 3 and WebKitGTK (API 4.1): the declarations the
// backend's files share. This is the only code that sees the toolkit: it turns
// the core's requests into native windows and webviews and the toolkit's
// signals into the core's typed events. Each concern has its file: the loop
// (loop.cpp), monitors, windows, web contexts, scheme requests, webviews, drag
// and drop, the permission dialog, and the question before a page goes
// (leave_page.cpp).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "window/languages.hpp"
#include "window/platform/gtk/handles.hpp"
#include "window/platform/platform.hpp"

namespace quarnel::platform::gtk {

class GtkPlatform;

// The script world of the shell's own in which the script-message handler and
// its relay live; pages (and their frames) run in the default world and
// cannot reach it.
inline constexpr const char* kBridgeWorld = "quarnel-bridge";

// The main loop and the queue behind the platform's MainThread handles. It
// outlives the platform for as long as a handle holds it; once the loop has
// ended (or the platform has gone without running it) every post fails.
class Loop final : public MainThread::Queue {
 public:
  Loop();
  ~Loop() override;

  std::expected<void, Error> post(Task task) override;
  std::expected<void, Error> run_or_post(Task task) override;
  bool is_current() const override { return std::this_thread::get_id() == main_thread_; }

  // Runs until quit(). Afterwards posts fail, tasks not run yet are dropped
  // (so none can run in a later loop of the same process), and a failure
  // kept by guard() is raised.
  void run();
  void quit();
  // Closes the queue for good and drops what it holds.
  void close();

  // Runs a callback from the toolkit into the core. A panic (or any escaped
  // exception) must not unwind through C frames: it is kept, the loop stops,
  // and run() raises it again once the loop has ended.
  template <typename F>
  void guard(F&& f) {
    try {
      f();
    } catch (...) {
      if (!pending_) pending_ = std::current_exception();
      quit();
    }
  }

 private:
  static gboolean run_posted(gpointer data);

  std::thread::id main_thread_;
  GMainLoopPtr loop_;
  std::exception_ptr pending_;
  std::mutex mutex_;
  bool closed_ = false;
  // Posted tasks not run yet, in order, and the one source that runs them:
  // ready whenever the queue holds any (null once closed).
  std::deque<Task> tasks_;
  GSourcePtr source_;
};

struct WebviewState;
struct WindowState;

// One native copy of an application-menu item (every window has its own
// copies): what choosing it does.
struct MenuItemState {
  enum class Kind { Event, Check, Predefined };
  WindowState* window = nullptr;  // the window whose menu bar holds this copy
  std::string id;
  Kind kind = Kind::Event;
  window::menu::Predefined action{};
  std::optional<window::menu::AboutMetadata> about;
  GtkWidget* widget = nullptr;  // the GtkMenuItem
};

// A key equivalent of a window's menu, as the toolkit writes key presses.
struct MenuKey {
  guint key = 0;
  GdkModifierType modifiers{};
  MenuItemState* item = nullptr;
};

struct WindowState {
  GtkPlatform* platform = nullptr;  // the owner of this state
  WindowId id = 0;
  GtkWidget* widget = nullptr;  // the GtkWindow; owned by GTK once shown
  bool visible = true;
  bool focus = true;
  window::PhysicalSize last_size{-1, -1};
  window::PhysicalPosition last_position{INT32_MIN, INT32_MIN};
  WebviewState* webview = nullptr;
  GtkWidget* content = nullptr;   // the vertical box: the menu bar, then the webview
  GtkWidget* menu_bar = nullptr;  // null without an application menu
  bool fullscreen = false;
  bool maximized = false;
  std::vector<std::unique_ptr<MenuItemState>> menu_items;
  std::vector<MenuKey> menu_keys;
  // Disconnected with this state.
  std::vector<SignalConnection> signals;
};

struct WebviewState {
  GtkPlatform* platform = nullptr;  // the owner of this state
  WebviewId id = 0;
  WindowId window = 0;
  WebKitWebView* view = nullptr;
  std::map<std::string, SchemeHandler, std::less<>> schemes;
  MessageHandler ipc_handler;
  // Drag-and-drop bookkeeping: GTK reports a leave right before a drop, so a
  // leave is only final once the main loop has moved on without a drop.
  // The drag the state below is about, and whether it is the page's (its
  // own elements, text, links: everything but files from outside).
  GObjectPtr<GdkDragContext> drag;
  bool drag_is_page = false;
  bool drag_inside = false;
  bool drag_dropping = false;
  bool drag_want_enter = false;
  window::LogicalPosition drag_position;
  // Whether the page may go (leave_page.cpp): who waits for the answer, and
  // the grace period the page has to give it.
  std::vector<LeaveAnswer> leave_waiting;
  SourceId leave_grace;
  // Disconnected with this state, so no handler ever sees it freed.
  std::vector<SignalConnection> signals;
};

class GtkPlatform final : public Platform {
 public:
  GtkPlatform();
  ~GtkPlatform() override;

  // The platform of the running application. Callbacks registered on
  // process-wide engine objects reach the application through it.
  static GtkPlatform* active() { return active_; }

  bool init() { return gtk_init_check(nullptr, nullptr); }

  int run(PlatformEvents& events) override;
  void stop(int status) override;
  MainThread main_thread() override { return MainThread(loop_); }

  void set_application_identity(const std::string& id, const std::string& name) override;
  InstanceClaim claim_instance(const std::string& id) override;
  bool has_visible_windows() override;
  void present_window(WindowId window) override;
  std::optional<window::Monitor> primary_monitor() override;
  std::optional<window::Monitor> monitor_at(window::LogicalPosition point) override;

  std::expected<void, Error> set_menu(const window::menu::Menu& menu) override;
  double menu_bar_height() override { return menu_bar_height_; }
  std::expected<WindowId, Error> create_window(const NativeWindowOptions& options) override;
  std::expected<WebviewId, Error> create_webview(WindowId window, NativeWebviewOptions options) override;
  void close_window(WindowId window) override;
  void destroy_window(WindowId window) override;
  void ask_to_leave(WindowId window, LeaveAnswer answer) override;

  void evaluate_script(WebviewId webview, std::string script) override;
  void load_url(WebviewId webview, const std::string& url) override;
  void show_local_page(WebviewId webview, const std::string& html) override;
  std::string webview_url(WebviewId webview) override;

  // ---- Shared by the backend's files ----
  Loop& loop() { return *loop_; }
  const std::shared_ptr<Loop>& shared_loop() const { return loop_; }
  template <typename F>
  void guard(F&& f) {
    loop_->guard(std::forward<F>(f));
  }
  // Hands a window event to the core, guarded.
  void emit(WindowId window, const WindowEvent& event);
  PlatformEvents* events() { return events_; }
  // Hands a toolkit callback on to the core, guarded: calls `receive` on the
  // core's events with `args`. Nothing is called before the loop runs.
  template <typename... Params, typename... Args>
  void forward(void (PlatformEvents::*receive)(Params...), Args&&... args) {
    if (events_) guard([&] { (events_->*receive)(std::forward<Args>(args)...); });
  }
  // The same for a question: the core's answer, or `unanswered` when the
  // core gave none (no loop yet, or the call failed).
  template <typename... Params, typename... Args>
  bool forward(bool unanswered, bool (PlatformEvents::*receive)(Params...), Args&&... args) {
    bool answer = unanswered;
    if (events_) guard([&] { answer = (events_->*receive)(std::forward<Args>(args)...); });
    return answer;
  }
  WindowState* window_state(WindowId id);
  WebviewState* webview_state(WebviewId id);
  WebviewState* webview_by_view(WebKitWebView* view);
  WebKitWebView* automation_webview() const;
  const std::optional<AutomationInfo>& automation_info() const { return automation_info_; }
  void forget_window(WindowId id);
  void handle_scheme_request(const std::string& scheme, WebKitURISchemeRequest* request);
  // The application menu: a window's own menu bar, what its items do, and
  // the key presses the page left alone.
  void add_menu_bar(WindowState& window);
  void activate_menu_item(MenuItemState& item);
  bool activate_menu_key(WindowState& window, const GdkEventKey& event);
  // The desktop's light or dark style (appearance.cpp): followed from the
  // start of the loop; a window with a theme of its own fixes it instead.
  void follow_desktop_style();
  void follow_color_scheme(guint32 scheme);
  void style_changed();
  void fix_style(bool dark);

 private:
  std::expected<WebKitWebContext*, Error> web_context(const NativeWebviewOptions& options);
  void connect_window_signals(WindowState& state);
  void connect_webview_signals(WebviewState& state, bool drag_drop);
  void show_about(WindowState& window, const window::menu::AboutMetadata* about);

  static inline GtkPlatform* active_ = nullptr;
  std::shared_ptr<Loop> loop_ = std::make_shared<Loop>();
  PlatformEvents* events_ = nullptr;
  int status_ = 0;

  WindowId next_window_ = 1;
  WebviewId next_webview_ = 1;
  std::map<WindowId, std::unique_ptr<WindowState>> windows_;
  std::map<WebviewId, std::unique_ptr<WebviewState>> webviews_;

  // Webviews with the same data directory share one web context.
  std::map<std::optional<std::string>, GObjectPtr<WebKitWebContext>> contexts_;
  std::vector<GObjectPtr<WebKitWebContext>> ephemeral_contexts_;
  WebKitWebContext* automation_context_ = nullptr;
  std::optional<AutomationInfo> automation_info_;

  std::optional<window::menu::Menu> menu_;
  double menu_bar_height_ = 0;
  GtkWidget* about_ = nullptr;            // the open About dialog, cleared by a weak pointer
  GObjectPtr<GApplication> application_;  // registered on the session bus
  SignalConnection activated_;
  bool dark_ = false;         // the style the windows were last told of
  bool style_fixed_ = false;  // a window's own theme, not the desktop's
  GObjectPtr<GCancellable> portal_lookup_ = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
  GObjectPtr<GDBusProxy> portal_;
  std::vector<SignalConnection> style_signals_;
  bool syncing_checks_ = false;
};

// ---- Pieces of one concern used by another ----

// The strings as the engine's setters take a list: C strings, then a null.
// Valid while `strings` is.
inline std::vector<const char*> c_strings(const std::vector<std::string>& strings) {
  std::vector<const char*> list;
  list.reserve(strings.size() + 1);
  for (const auto& s : strings) list.push_back(s.c_str());
  list.push_back(nullptr);
  return list;
}

// Gives the memory of a large message that was just handled back to the
// system, once the current callback has returned.
void trim_later(Loop& loop);

// Registers a custom scheme on a web context once; its requests reach the
// active platform's handle_scheme_request.
void register_scheme(WebKitWebContext* context, const std::string& scheme);
// Starts finding out whether the engine's sandbox can run here (a bubblewrap
// run), so that the first web context, which needs the answer, need not wait
// for all of it. Called as the program starts; once is enough.
void start_sandbox_probe();
// Waits until the connection to the session bus begun as the program started
// has been made or has failed (at once if none was begun). The environment
// is changed only after that: the connecting thread reads it.
void await_early_bus();
// Turns spell checking on for the webview's context at the first key the
// user presses in it.
void check_spelling_once_typed(WebKitWebView* view);
// The page's context menu without the items that lead nowhere here.
void filter_context_menu(WebviewState& state);
// The session's languages (languages.cpp), and the page's set from them on
// a context before its first page process starts.
window::SessionLanguages session_languages();
void speak_session_languages(WebKitWebContext* context);
// Connects the drag-and-drop handlers of a webview.
void connect_drag_drop(WebviewState& state);
// Connects what asks a webview's page before it goes (leave_page.cpp).
void connect_leave_page(WebviewState& state);
// The camera/microphone question; connected to "permission-request".
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, WebviewState* state);
// Desktop notifications (notifications.cpp): the answers kept for a context,
// the question a page's request raises, and a shown notification's click.
void keep_notification_permissions(WebKitWebContext* context, GApplication* application);
gboolean ask_notification_permission(WebKitWebView* view, WebKitNotificationPermissionRequest* request);
gboolean on_show_notification(WebKitWebView* view, WebKitNotification* notification, WebviewState* state);
// The page's file chooser (file_chooser.cpp): the folder the sandboxed page's
// process is shown chosen folders in, set up before a context's first
// webview, and the dialog's handlers of a webview.
void prepare_chosen_folders(WebKitWebContext* context, const std::optional<std::string>& data_directory);
void connect_file_chooser(WebviewState& state);

}  // namespace quarnel::platform::gtk
