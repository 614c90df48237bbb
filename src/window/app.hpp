#pragma once
// The application: builder, manager of windows and webviews, command groups,
// and the run loop's lifecycle from Ready to Exit.

#include <atomic>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/channel.hpp"
#include "bridge/dispatcher.hpp"
#include "context/context.hpp"
#include "window/error.hpp"
#include "window/platform/platform.hpp"
#include "window/window_events.hpp"

namespace quarnel::window {

class App;

// ---- Run events --------------------------------------------------------------

// Lets a close-requested handler keep the window open.
struct CloseRequestApi {
  bool prevented = false;
  void prevent_close() { prevented = true; }
};
// Lets an exit-requested handler keep the loop running.
struct ExitRequestApi {
  bool prevented = false;
  void prevent_exit() { prevented = true; }
};

namespace run_event {
struct Ready {};
struct WindowEvent {
  std::string label;
  platform::WindowEvent event;
  CloseRequestApi* close = nullptr;  // set for close requested only
};
struct WebviewEvent {
  std::string label;
  platform::WindowEvent event;
};
struct MenuEvent {
  std::string id;
};
struct Opened {
  std::vector<std::string> urls;
};
struct Reopen {
  bool has_visible_windows;
};
struct ExitRequested {
  std::optional<int> code;  // absent when the last window closed
  ExitRequestApi* api = nullptr;
};
struct Exit {};
}  // namespace run_event

using RunEvent = std::variant<run_event::Ready, run_event::WindowEvent, run_event::WebviewEvent,
                              run_event::MenuEvent, run_event::Opened, run_event::Reopen,
                              run_event::ExitRequested, run_event::Exit>;

enum class LifecycleState { Starting, Ready, ExitRequested, Ending, Exited };

// ---- Command groups ----------------------------------------------------------

// A named group of native commands with its page scripts and hooks. The
// command bodies are reached through the dispatcher.
class CommandGroup {
 public:
  virtual ~CommandGroup() = default;
  virtual std::string_view name() const = 0;
  // Called once at start with the group's entry of the configuration's
  // plugin map, or null. A failure stops the start-up.
  virtual std::expected<void, std::string> initialize(App& app, const nlohmann::json& settings);
  // The commands the group knows, addressed `plugin:<name>|<command>`.
  virtual std::vector<std::string_view> commands() const { return {}; }
  // Runs a command of the group. Returns false for a command it does not
  // know; otherwise answers the invocation exactly once, now or later. A
  // known command without a body here is answered with a failure.
  virtual bool handle(bridge::Invocation& invocation);
  // Scripts every page of every webview gets, after the bridge's own.
  virtual std::vector<platform::InitScript> init_scripts() const { return {}; }
  virtual void on_run_event(App&, RunEvent&) {}
  virtual void on_page_load(App&, const std::string& /*webview*/, platform::PageLoad,
                            const std::string& /*url*/) {}
  // Runs during clean-up at the end of the loop.
  virtual void on_exit(App&) {}
};

// A built-in group: its name, its command list and its page script.
class NamedGroup : public CommandGroup {
 public:
  NamedGroup(std::string name, std::vector<std::string> commands = {},
             std::optional<platform::InitScript> script = std::nullopt)
      : name_(std::move(name)), commands_(std::move(commands)), script_(std::move(script)) {}
  std::string_view name() const override { return name_; }
  std::vector<std::string_view> commands() const override { return {commands_.begin(), commands_.end()}; }
  std::vector<platform::InitScript> init_scripts() const override {
    return script_ ? std::vector{*script_} : std::vector<platform::InitScript>{};
  }

 private:
  std::string name_;
  std::vector<std::string> commands_;
  std::optional<platform::InitScript> script_;
};

// The channel group's name, under which pages fetch queued channel data.
inline constexpr std::string_view kChannelGroupName = "__BRIDGE_CHANNEL__";

// The groups every application has, in the order they are initialised; their
// command lists come from the permission catalogue. The channel group, which
// serves queued channel data, comes last.
std::vector<std::unique_ptr<CommandGroup>> builtin_groups(const context::PermissionCatalogue& catalogue,
                                                          std::shared_ptr<bridge::ChannelDataQueue> queue);

// ---- Records ---------------------------------------------------------------------

struct WebviewRecord {
  std::string label;
  std::string window_label;
  platform::WebviewId id = 0;
  support::Url url;
};

struct WindowRecord {
  std::string label;
  platform::WindowId id = 0;
  std::vector<std::string> webviews;  // creation order
};

// ---- Builder ---------------------------------------------------------------------

using RunEventCallback = std::function<void(App&, RunEvent&)>;
using SetupHook = std::function<std::expected<void, Error>(App&)>;

class Builder {
 public:
  Builder();

  // Adds a command group; groups are initialised in registration order,
  // after the built-in ones.
  Builder& plugin(std::unique_ptr<CommandGroup> group);
  // A custom URL scheme for every webview, registered before the built-in ones.
  Builder& register_uri_scheme(std::string scheme, platform::SchemeHandler handler);
  // A script every page gets after `window.ipc` and before the groups' scripts.
  Builder& init_script(platform::InitScript script);
  Builder& on_ipc_message(platform::MessageHandler handler);
  Builder& setup(SetupHook hook);
  Builder& on_run_event(RunEventCallback callback);

  // Builds the application and runs its loop. Returns the exit status once
  // the loop has ended and clean-up ran, or the error that stopped the build.
  // A panic inside the loop ends the loop and propagates from here.
  std::expected<int, Error> run(context::Context context, std::unique_ptr<platform::Platform> platform);

 private:
  friend class App;
  std::vector<std::unique_ptr<CommandGroup>> groups_;
  std::vector<std::pair<std::string, platform::SchemeHandler>> schemes_;
  std::vector<platform::InitScript> scripts_;
  platform::MessageHandler ipc_handler_;
  std::vector<SetupHook> setup_hooks_;
  RunEventCallback callback_;
};

// ---- App ------------------------------------------------------------------------

class App final : private platform::PlatformEvents {
 public:
  const context::Context& context() const { return context_; }
  const context::Config& config() const { return context_.config; }
  LifecycleState state() const { return state_.load(); }
  platform::Platform& platform() { return *platform_; }

  // Group names in the order they were initialised, with the settings each
  // received (observable for diagnostics and tests).
  const std::vector<std::pair<std::string, nlohmann::json>>& initialised_groups() const {
    return initialised_;
  }

  // Builds a window with its webview from a configuration entry.
  std::expected<void, Error> create_window(const context::WindowConfig& config);

  std::optional<WindowRecord> window(const std::string& label) const;
  std::optional<WebviewRecord> webview(const std::string& label) const;
  std::optional<WebviewRecord> webview_by_id(platform::WebviewId id) const;
  std::vector<std::string> window_labels() const;

  // Runs a task on the main thread: at once when called there, otherwise
  // queued. Fails with "the event loop has been closed" after the loop ended.
  std::expected<void, Error> run_on_main_thread(platform::Task task);
  // A handle for threads that may outlive the application.
  platform::MainThread main_thread() const { return main_thread_; }
  // Asks a window to close as its close button would. Always queued.
  std::expected<void, Error> close_window(const std::string& label);
  // Destroys a window without asking. Always queued.
  std::expected<void, Error> destroy_window(const std::string& label);
  // Queues an exit request carrying a status.
  std::expected<void, Error> request_exit(int code);
  // Ends the loop at once, as Quit does: no close or exit request first.
  void quit();
  // Marks the application for restart and requests exit.
  std::expected<void, Error> restart();

  // What `window.ipc.postMessage` does by default: parse the message as an
  // invocation and dispatch it, answering with a result script.
  void handle_script_message(platform::WebviewId id, std::string text, std::string page_url);
  // Evaluates a script in a webview's page, from any thread.
  std::expected<void, std::string> evaluate_script(const std::string& webview, std::string script);
  const std::string& invoke_key() const { return invoke_key_; }
  // Where large channel messages wait for the page to fetch them.
  std::shared_ptr<bridge::ChannelDataQueue> channel_queue() const { return channel_queue_; }
  bridge::Dispatcher& dispatcher() { return *dispatcher_; }

  // Where page events go; the event bridge installs itself here.
  void set_page_event_sink(std::function<void(const std::string& window, const PageEvent&)> sink);

 private:
  friend class Builder;
  App(context::Context context, std::unique_ptr<platform::Platform> platform, Builder& builder);

  std::expected<void, Error> initialize_groups();
  int run_loop();
  void deliver(RunEvent event);
  void emit_page_event(const std::string& window, const PageEvent& event);
  void handle_exit_request(std::optional<int> code);
  void clean_up();

  // platform::PlatformEvents
  void on_ready() override;
  void on_window_event(platform::WindowId id, const platform::WindowEvent& event) override;
  bool on_navigation(platform::WebviewId webview, const std::string& url) override;
  void on_page_load(platform::WebviewId webview, platform::PageLoad state, const std::string& url) override;
  void on_quit_requested() override;

  std::optional<std::string> label_of(platform::WindowId id) const;
  static std::expected<void, std::string> evaluate_in(const platform::MainThread& main_thread, App* app,
                                                      const std::string& label, std::string script);
  bridge::WebviewContext webview_context(const std::string& label);
  void answer_ipc_scheme(platform::WebviewId id, platform::SchemeRequest request, platform::SchemeResponder respond);
  std::vector<platform::InitScript> page_scripts(const context::WindowConfig& config) const;

  context::Context context_;
  std::unique_ptr<platform::Platform> platform_;
  std::string invoke_key_;
  std::shared_ptr<bridge::ChannelDataQueue> channel_queue_ = std::make_shared<bridge::ChannelDataQueue>();
  std::unique_ptr<bridge::Dispatcher> dispatcher_;
  std::vector<std::unique_ptr<CommandGroup>> groups_;  // built-in first, then registered
  std::size_t builtin_count_ = 0;
  std::vector<std::pair<std::string, platform::SchemeHandler>> schemes_;
  std::vector<platform::InitScript> scripts_;
  platform::MessageHandler ipc_handler_;
  std::vector<SetupHook> setup_hooks_;
  RunEventCallback callback_;
  std::vector<std::pair<std::string, nlohmann::json>> initialised_;

  mutable std::mutex windows_mutex_;
  std::map<std::string, WindowRecord> windows_;
  mutable std::mutex webviews_mutex_;
  std::map<std::string, WebviewRecord> webviews_;

  std::mutex sink_mutex_;
  std::function<void(const std::string&, const PageEvent&)> page_event_sink_;

  platform::MainThread main_thread_;
  std::atomic<LifecycleState> state_{LifecycleState::Starting};
  bool restart_requested_ = false;
  int exit_code_ = 0;
};

// Starts a new copy of this executable with the arguments it was started
// with. Returns only if that fails.
void restart_process();

}  // namespace quarnel::window
