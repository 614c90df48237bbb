#pragma once
// The application: the run loop's lifecycle from Ready to Exit, composed of
// its parts: the window and webview registry (bridge/registry), the recovery of lost
// and failed pages (page_recovery), the page bridge (bridge_host) and the
// command groups (group_set). Windows are built in windows.cpp, the loop's
// events handled in lifecycle.cpp.

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/bridge_host.hpp"
#include "app/builder.hpp"
#include "app/command_group.hpp"
#include "app/group_host.hpp"
#include "app/group_set.hpp"
#include "app/page_recovery.hpp"
#include "app/run_event.hpp"
#include "bridge/channel.hpp"
#include "bridge/dispatcher.hpp"
#include "bridge/events.hpp"
#include "bridge/registry.hpp"
#include "context/context.hpp"
#include "window/error.hpp"
#include "window/platform/platform.hpp"

namespace quarnel::app {

class App final : public context::Application, public GroupHost, private platform::PlatformEvents {
 public:
  // Builds the application from its parts, initialises its groups, installs
  // the menu and runs the loop. Returns the exit status once the loop has
  // ended and clean-up ran, or the error that stopped the build.
  static std::expected<int, Error> run(context::Context context, std::unique_ptr<platform::Platform> platform,
                                       AppParts parts, const MenuFactory& menu);
  // Whatever still holds the event bridge can no longer reach this App.
  ~App() override;

  const context::Context& context() const { return context_; }
  const context::Config& config() const { return context_.config; }
  LifecycleState state() const { return state_.load(); }
  platform::Platform& platform() { return *platform_; }
  // Group names in the order they were initialised, with the settings each
  // received (observable for diagnostics and tests).
  const std::vector<std::pair<std::string, nlohmann::json>>& initialised_groups() const {
    return groups_.initialised();
  }

  // ---- Windows and webviews ----
  // Builds a window with its webview from a configuration entry.
  std::expected<void, Error> create_window(const context::WindowConfig& config);
  std::optional<bridge::WindowRecord> window(const std::string& label) const {
    return registry_.window(label);
  }
  std::optional<bridge::WebviewRecord> webview(const std::string& label) const {
    return registry_.webview(label);
  }
  std::optional<bridge::WebviewRecord> webview_by_id(platform::WebviewId id) const {
    return registry_.webview_by_id(id);
  }
  std::vector<std::string> window_labels() const { return registry_.window_labels(); }
  // Asks a window to close as its close button would. Always queued.
  std::expected<void, Error> close_window(const std::string& label);
  // Destroys a window without asking. Always queued.
  std::expected<void, Error> destroy_window(const std::string& label);

  // ---- The loop ----
  std::expected<void, Error> run_on_main_thread(platform::Task task) override;
  // A handle for threads that may outlive the application.
  platform::MainThread main_thread() const { return main_thread_; }
  std::expected<void, Error> request_exit(int code) override;
  // Ends the loop at once, as Quit does: no close or exit request first.
  void quit() override;
  // Marks the application for restart and requests exit.
  std::expected<void, Error> restart();
  // Installs the application menu. The toolkit's menus live on the main
  // thread: from another thread the work is posted there and this waits for
  // its result (it fails once the loop has ended).
  std::expected<void, Error> set_menu(window::menu::Menu menu);

  // ---- The page bridge ----
  // What `window.ipc.postMessage` does by default.
  void handle_script_message(platform::WebviewId id, const std::string& text, const std::string& page_url) {
    bridge_.handle_script_message(id, text, page_url);
  }
  std::expected<void, std::string> evaluate_script(const std::string& webview, std::string script) override {
    return bridge_.evaluate_script(webview, std::move(script));
  }
  const std::string& invoke_key() const { return bridge_.invoke_key(); }
  std::shared_ptr<bridge::ChannelDataQueue> channel_queue() const override { return bridge_.channel_queue(); }
  bridge::Dispatcher& dispatcher() { return bridge_.dispatcher(); }
  bridge::EventBridge& events() override { return *bridge_.events(); }

 private:
  // What every webview gets besides its window's configuration.
  struct WebviewDefaults {
    // Set when BRIDGE_WEBVIEW_AUTOMATION=true at start-up: webviews are
    // marked for automated control.
    std::optional<platform::AutomationInfo> automation;
    std::vector<std::pair<std::string, std::string>> trusted_certificates;
  };

  App(context::Context context, std::unique_ptr<platform::Platform> platform, AppParts parts);

  int run_loop();
  void deliver(RunEvent event);
  // Hands a window event to the event bridge with the window's addressing.
  void emit_window_event(const std::string& window, const platform::WindowEvent& event);
  void handle_exit_request(std::optional<int> code);
  // Asks the page of each window in turn whether it may go, then runs
  // `then`; a page the user stays on stops there.
  void leave_pages_then(std::vector<platform::WindowId> windows, std::move_only_function<void()> then);
  void clean_up();

  // platform::PlatformEvents
  void on_ready() override;
  void on_window_event(platform::WindowId id, const platform::WindowEvent& event) override;
  bool on_navigation(platform::WebviewId webview, const std::string& url) override;
  void on_page_load(platform::WebviewId webview, platform::PageLoad state, const std::string& url) override;
  void on_quit_requested() override;
  void on_quit_chosen() override;
  void on_web_process_ended(platform::WebviewId id, platform::WebProcessEnd why) override;
  bool on_load_failed(platform::WebviewId id, const platform::LoadFailure& failure) override;
  void on_network_available() override;
  void on_menu_event(const std::string& id) override;
  void on_reopen() override;

  context::Context context_;
  std::unique_ptr<platform::Platform> platform_;
  platform::MainThread main_thread_;
  bridge::Registry registry_;
  PageRecovery recovery_;  // main thread only
  BridgeHost bridge_;
  GroupSet groups_;
  RunHooks hooks_;
  WebviewDefaults webview_defaults_;
  std::atomic<LifecycleState> state_{LifecycleState::Starting};
  // Set from any thread (restart() may be called by a command on a worker).
  std::atomic<bool> restart_requested_{false};
  int exit_code_ = 0;
};

}  // namespace quarnel::app
