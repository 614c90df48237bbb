#pragma once
// The one boundary between the window shell's core and the desktop toolkit.
// The core asks for native windows and webviews through `Platform` and hears
// back through `PlatformEvents`; nothing else of the toolkit is visible here.
// Every call runs on the main thread; other threads reach it through the
// platform's `MainThread` handle.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "bridge/page_script.hpp"
#include "bridge/scheme.hpp"
#include "bridge/webview.hpp"
#include "context/config.hpp"
#include "context/context.hpp"
#include "support/http_header.hpp"
#include "window/error.hpp"
#include "window/geometry.hpp"
#include "window/menu.hpp"
#include "window/platform/main_thread.hpp"

namespace quarnel::platform {

using bridge::WebviewId;
using bridge::WindowId;
using window::Error;

// ---- What the core asks for ------------------------------------------------

struct NativeWindowOptions {
  std::string title;
  // The content's size (the webview's); the menu bar comes on top of it.
  window::LogicalSize inner_size;
  std::optional<window::LogicalSize> min_size;  // per dimension 0 = no minimum
  std::optional<window::LogicalSize> max_size;  // per dimension 0 = no maximum
  std::optional<window::LogicalPosition> position;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool fullscreen = false, maximized = false, focus = true, focusable = true, visible = true;
  bool decorations = true, transparent = false, always_on_top = false, always_on_bottom = false;
  bool visible_on_all_workspaces = false, content_protected = false, skip_taskbar = false;
  bool shadow = true;
  std::optional<std::string> window_classname;
  std::optional<context::Theme> theme;
  std::optional<WindowId> parent;
  std::optional<context::Color> background_color;
  std::optional<context::Image> icon;
};

using bridge::MessageHandler;
using bridge::SchemeHandler;
using bridge::SchemeResponder;

enum class ProxyKind { Http, Socks5 };
struct Proxy {
  ProxyKind kind;
  std::string host;  // IPv6 hosts keep their brackets
  std::uint16_t port;
};

// What the program tells an automation client about itself; the engine's
// WebDriver server matches a client's browserName and browserVersion against
// it.
struct AutomationInfo {
  std::string name;
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t micro = 0;
};

struct NativeWebviewOptions {
  std::string label;
  // The page to start on; empty leaves the webview on its blank start page.
  std::string url;
  std::optional<std::string> user_agent;
  std::optional<std::string> additional_browser_args;
  bool drag_drop = true;
  bool javascript_disabled = false;
  bool incognito = false;
  std::optional<std::string> data_directory;
  std::optional<std::array<std::uint8_t, 16>> data_store_identifier;
  std::optional<Proxy> proxy;
  std::optional<context::Color> background_color;
  std::optional<context::BackgroundThrottling> background_throttling;
  std::optional<bool> devtools;
  bool transparent_window = false;
  // Present marks the webview as made for automated control of the engine.
  std::optional<AutomationInfo> automation;
  // Certificates (PEM) to accept for a host although no authority vouches
  // for them. Only tests set any: the shipped program checks TLS as the
  // engine does.
  std::vector<std::pair<std::string, std::string>> trusted_certificates;  // host, PEM
  std::vector<bridge::PageScript> init_scripts;
  // Scheme name and handler, in registration order.
  std::vector<std::pair<std::string, SchemeHandler>> schemes;
  MessageHandler ipc_handler;
};

// ---- What the platform reports -----------------------------------------------

struct Resized {
  window::PhysicalSize size;
};
struct Moved {
  window::PhysicalPosition position;
};
struct CloseRequested {};
struct Destroyed {};
struct Focused {
  bool focused;
};
struct ScaleFactorChanged {
  double scale_factor;
  window::PhysicalSize size;
};
struct ThemeChanged {
  context::Theme theme;
};
// Drag and drop of files; positions are whole logical pixels measured from
// the webview's top-left corner.
struct DragEnter {
  std::vector<std::string> paths;
  window::LogicalPosition position;
};
struct DragOver {
  window::LogicalPosition position;
};
struct DragDrop {
  std::vector<std::string> paths;
  window::LogicalPosition position;
};
struct DragLeave {};

using WindowEvent = std::variant<Resized, Moved, CloseRequested, Destroyed, Focused, ScaleFactorChanged,
                                 ThemeChanged, DragEnter, DragOver, DragDrop, DragLeave>;

enum class PageLoad { Started, Finished };

// Why the process that ran a webview's page ended without being asked to.
enum class WebProcessEnd { Crashed, OutOfMemory, Ended };

// A main-frame load that failed before any page arrived.
struct LoadFailure {
  enum class Kind {
    Network,      // no route, no name, refused, reset, timed out
    Certificate,  // the server's certificate was not accepted
  };
  Kind kind = Kind::Network;
  std::string url;
  std::string detail;  // the engine's own words
};

class PlatformEvents {
 public:
  virtual ~PlatformEvents() = default;
  // The loop runs; delivered once, first.
  virtual void on_ready() = 0;
  // A window event. The platform never closes a window by itself: on
  // CloseRequested the core decides and destroys the window when nobody held
  // the close off.
  virtual void on_window_event(WindowId window, const WindowEvent& event) = 0;
  // May the main frame or a sub-frame of this webview navigate to `url`?
  virtual bool on_navigation(WebviewId webview, const std::string& url) = 0;
  virtual void on_page_load(WebviewId webview, PageLoad state, const std::string& url) = 0;
  // The process that ran the webview's page ended; the webview is blank
  // until something is loaded again.
  virtual void on_web_process_ended(WebviewId webview, WebProcessEnd why) = 0;
  // A main-frame load failed at the network level (not a load that another
  // one replaced). Returning true says the core showed a page of its own in
  // place of the engine's error text.
  virtual bool on_load_failed(WebviewId webview, const LoadFailure& failure) = 0;
  // The desktop's network monitor reports that the network can be reached
  // again.
  virtual void on_network_available() = 0;
  // The application must quit now (a termination signal): the loop goes
  // straight to its end, since nobody is there to answer a question.
  virtual void on_quit_requested() = 0;
  // The user chose Quit (the menu item or its key): the loop goes straight
  // to its end too, but the pages are asked first (see ask_to_leave).
  virtual void on_quit_chosen() = 0;
  // A normal, check or icon item of the application menu was chosen (a check
  // item has already toggled). Predefined items act by themselves and report
  // nothing.
  virtual void on_menu_event(const std::string& id) = 0;
  // The program was started again while this copy runs (see claim_instance):
  // the desktop's counterpart of clicking a running application's icon.
  virtual void on_reopen() = 0;
};

// What claim_instance found.
enum class InstanceClaim {
  First,           // this is the one running copy; later starts reach it
  AlreadyRunning,  // another copy runs and was told to reopen
  Unclaimed,       // no session bus: every start runs on its own
};

// ---- The toolkit -----------------------------------------------------------------

// Whether a window's page may go away (Platform::ask_to_leave).
using LeaveAnswer = std::move_only_function<void(bool leave)>;

class Platform {
 public:
  virtual ~Platform() = default;

  // Runs the loop on the calling (main) thread until stop(); returns the
  // status given to stop(). Delivers on_ready first.
  virtual int run(PlatformEvents& events) = 0;
  // Ends the loop with a status; the current callback finishes first.
  virtual void stop(int status) = 0;
  // The handle through which any thread posts to this platform's loop; it
  // fails cleanly once the loop has ended.
  virtual MainThread main_thread() = 0;

  virtual std::optional<window::Monitor> primary_monitor() = 0;
  virtual std::optional<window::Monitor> monitor_at(window::LogicalPosition point) = 0;

  // Names the program to the desktop, before any window exists: `id` (the
  // reverse-domain identifier) becomes the windows' class and application
  // id, which the launcher's desktop entry is named after, so the windows
  // group with it; `name` is what the desktop shows for the program.
  virtual void set_application_identity(const std::string& id, const std::string& name) {
    (void)id;
    (void)name;
  }

  // Makes this process the one running copy of the program for the user's
  // session, under its identifier, before any window exists. When a copy
  // already runs, that copy is told to reopen (on_reopen) and this one
  // should end without a window.
  virtual InstanceClaim claim_instance(const std::string& id) {
    (void)id;
    return InstanceClaim::Unclaimed;
  }
  // Whether a window of the program is shown (mapped and not minimised).
  virtual bool has_visible_windows() { return false; }
  // Brings a window to the front, un-minimising it.
  virtual void present_window(WindowId window) { (void)window; }

  // Installs the application menu, once, before any window exists. There is
  // no application-wide menu bar on this desktop: every window shows it at its
  // top, above the content, and answers its key equivalents.
  virtual std::expected<void, Error> set_menu(const window::menu::Menu& menu) = 0;
  // The height, in logical pixels, that the menu bar adds above a window's
  // content (0 without a menu). A window's inner size is its content's size.
  virtual double menu_bar_height() = 0;

  virtual std::expected<WindowId, Error> create_window(const NativeWindowOptions& options) = 0;
  // A webview that fills the window.
  virtual std::expected<WebviewId, Error> create_webview(WindowId window, NativeWebviewOptions options) = 0;
  // Asks the window to close as its close button would (delivers
  // CloseRequested first).
  virtual void close_window(WindowId window) = 0;
  // Destroys the window (delivers Destroyed).
  virtual void destroy_window(WindowId window) = 0;
  // Asks whether the page of a window may go away, as a browser asks before
  // it closes a tab: the page's `beforeunload` runs, and when the page asks
  // for it the user confirms leaving it. The answer is true when the page may
  // go (also when the page has not answered within a short grace period, so
  // a hung page never keeps its window open) and false when the user chose
  // to stay. It comes once, on the main thread, maybe before this returns;
  // it is dropped unanswered when the window goes meanwhile. Nothing is
  // closed: the caller acts on the answer.
  virtual void ask_to_leave(WindowId window, LeaveAnswer answer) {
    (void)window;
    answer(true);
  }

  // Runs a script in the page of a webview; a webview that has gone is
  // skipped.
  virtual void evaluate_script(WebviewId webview, std::string script) = 0;
  // Where the bridge's scripts for pages go, from any thread: each is queued
  // for the main thread, or run at once when called there with nothing queued
  // before it (an answer over script messages then leaves in the same turn of
  // the loop as its request). Scripts run only while the loop does, so a
  // caller that outlives it gets the closed loop's error instead.
  bridge::ScriptSink script_sink() {
    return [this, main = main_thread()](WebviewId webview,
                                        std::string script) -> std::expected<void, std::string> {
      auto posted = main.run_or_post([this, webview, script = std::move(script)]() mutable {
        evaluate_script(webview, std::move(script));
      });
      if (!posted) return std::unexpected(posted.error().message());
      return {};
    };
  }
  virtual void load_url(WebviewId webview, const std::string& url) = 0;
  // Shows a page of the program's own in the webview: it gets none of the
  // webview's init scripts (no bridge, no invoke key) and an origin of its
  // own, so it never speaks for the hosted page. Its links navigate as any
  // page's do.
  virtual void show_local_page(WebviewId webview, const std::string& html) = 0;
  virtual std::string webview_url(WebviewId webview) = 0;
};

// The scheme of the pages show_local_page() shows. The webview keeps its init
// scripts off it, and the core tells such a page's loads and failures from
// the hosted page's by it.
inline constexpr std::string_view kLocalPageScheme = "quarnel-local";

inline bool is_local_page(std::string_view url) {
  return url.starts_with(kLocalPageScheme) && url.substr(kLocalPageScheme.size()).starts_with(':');
}

// Sends the program's log (support/log.hpp) to the toolkit's logging. Call
// once at start, before other threads log; create_platform() calls it too.
void connect_logging();

// The platform of this build; the build system picks its implementation.
// Fails when the toolkit cannot start (no display, for one).
std::expected<std::unique_ptr<Platform>, Error> create_platform();

}  // namespace quarnel::platform
