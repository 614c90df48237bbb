#pragma once
// The application: manager of windows and webviews, home of the command
// groups and the page bridge, and the run loop's lifecycle from Ready to
// Exit. Its parts live in command_group, builder, bridge_wiring, windows and
// lifecycle.

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/builder.hpp"
#include "app/command_group.hpp"
#include "app/group_host.hpp"
#include "app/run_event.hpp"
#include "bridge/channel.hpp"
#include "bridge/dispatcher.hpp"
#include "bridge/events.hpp"
#include "context/context.hpp"
#include "window/error.hpp"
#include "window/platform/platform.hpp"

namespace quarnel::app {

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

class App final : public context::Application, public GroupHost, private platform::PlatformEvents {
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
  std::expected<void, Error> run_on_main_thread(platform::Task task) override;
  // A handle for threads that may outlive the application.
  platform::MainThread main_thread() const { return main_thread_; }
  // Asks a window to close as its close button would. Always queued.
  std::expected<void, Error> close_window(const std::string& label);
  // Destroys a window without asking. Always queued.
  std::expected<void, Error> destroy_window(const std::string& label);
  // Queues an exit request carrying a status.
  std::expected<void, Error> request_exit(int code) override;
  // Ends the loop at once, as Quit does: no close or exit request first.
  void quit() override;
  // Marks the application for restart and requests exit.
  std::expected<void, Error> restart();
  // Installs the application menu. The toolkit's menus live on the main
  // thread: from another thread the work is posted there and this waits for
  // its result (it fails once the loop has ended).
  std::expected<void, Error> set_menu(window::menu::Menu menu);

  // What `window.ipc.postMessage` does by default: parse the message as an
  // invocation and dispatch it, answering with a result script.
  void handle_script_message(platform::WebviewId id, std::string text, std::string page_url);
  // Evaluates a script in a webview's page, from any thread.
  std::expected<void, std::string> evaluate_script(const std::string& webview, std::string script) override;
  const std::string& invoke_key() const { return invoke_key_; }
  // Where large channel messages wait for the page to fetch them.
  std::shared_ptr<bridge::ChannelDataQueue> channel_queue() const override { return channel_queue_; }
  bridge::Dispatcher& dispatcher() { return *dispatcher_; }

  // Events to and from pages: emit, emit to a target, native listeners.
  bridge::EventBridge& events() override { return *events_; }

 private:
  friend class Builder;
  App(context::Context context, std::unique_ptr<platform::Platform> platform, Builder& builder);

 public:
  // Whatever still holds the event bridge can no longer reach this App.
  ~App() override;

 private:
  std::expected<void, Error> initialize_groups();
  int run_loop();
  void deliver(RunEvent event);
  // Hands a window event to the event bridge with the window's addressing.
  void emit_window_event(const std::string& window, const platform::WindowEvent& event);
  void handle_exit_request(std::optional<int> code);
  void clean_up();

  // platform::PlatformEvents
  void on_ready() override;
  void on_window_event(platform::WindowId id, const platform::WindowEvent& event) override;
  bool on_navigation(platform::WebviewId webview, const std::string& url) override;
  void on_page_load(platform::WebviewId webview, platform::PageLoad state, const std::string& url) override;
  void on_quit_requested() override;
  void on_web_process_ended(platform::WebviewId id, platform::WebProcessEnd why) override;
  bool on_load_failed(platform::WebviewId id, const platform::LoadFailure& failure) override;
  void on_network_available() override;
  void forget_failed_load(const std::string& label, const std::string& url);
  void on_menu_event(const std::string& id) override;
  void on_reopen() override;

  std::optional<std::string> label_of(platform::WindowId id) const;
  static std::expected<void, std::string> evaluate_in(const platform::MainThread& main_thread, App* app,
                                                      const std::string& label, std::string script);
  bridge::WebviewContext webview_context(const std::string& label);
  void answer_ipc_scheme(platform::WebviewId id, platform::SchemeRequest request,
                         platform::SchemeResponder respond);
  void answer_own_scheme(platform::WebviewId id, const platform::SchemeRequest& request,
                         platform::SchemeResponder respond);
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
  std::vector<MenuEventHandler> menu_handlers_;
  std::vector<std::pair<std::string, std::string>> trusted_certificates_;
  std::vector<std::pair<std::string, nlohmann::json>> initialised_;

  mutable std::mutex windows_mutex_;
  std::map<std::string, WindowRecord> windows_;
  mutable std::mutex webviews_mutex_;
  std::map<std::string, WebviewRecord> webviews_;
  // When each webview last lost its page (main thread only).
  std::map<std::string, std::optional<std::chrono::steady_clock::time_point>> page_losses_;
  // Webviews showing the notice for a failed load, and when the next retry
  // may go (main thread only).
  struct FailedLoad {
    std::string url;
    int attempts = 0;
    std::chrono::steady_clock::time_point not_before{};
  };
  std::map<std::string, FailedLoad> failed_loads_;

  std::shared_ptr<bridge::EventBridge> events_;

  platform::MainThread main_thread_;
  std::atomic<LifecycleState> state_{LifecycleState::Starting};
  // Set from any thread (restart() may be called by a command on a worker).
  std::atomic<bool> restart_requested_{false};
  // Read once at start-up: BRIDGE_WEBVIEW_AUTOMATION=true marks webviews for
  // automated control.
  bool automation_ = false;
  int exit_code_ = 0;
};

}  // namespace quarnel::app
