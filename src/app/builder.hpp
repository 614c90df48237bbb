#pragma once
// The application builder: what an application is made of before it runs
// (command groups, schemes, scripts, hooks), and `run`, which builds the
// application and runs its loop.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/command_group.hpp"
#include "app/run_event.hpp"
#include "context/context.hpp"
#include "window/error.hpp"
#include "window/platform/platform.hpp"

namespace quarnel::app {

using window::Error;
using window::ErrorKind;
using window::make_error;

class App;

using RunEventCallback = std::function<void(App&, RunEvent&)>;
using SetupHook = std::function<std::expected<void, Error>(App&)>;
// Builds the application menu from the context; an error aborts the build.
using MenuFactory = std::function<std::expected<window::menu::Menu, std::string>(const context::Context&)>;
using MenuEventHandler = std::function<void(App&, const std::string& id)>;

// What the application calls back during its run.
struct RunHooks {
  std::vector<SetupHook> setup;  // once the loop is ready, in order
  RunEventCallback on_run_event;
  std::vector<MenuEventHandler> on_menu_event;  // in the order they were added
};

// What an application is made of before it runs. A Builder gathers it and
// hands it to the application whole.
struct AppParts {
  std::vector<std::unique_ptr<CommandGroup>> groups;
  std::vector<std::pair<std::string, platform::SchemeHandler>> schemes;
  std::vector<bridge::PageScript> scripts;
  platform::MessageHandler ipc_handler;
  RunHooks hooks;
  std::vector<std::pair<std::string, std::string>> trusted_certificates;
};

class Builder {
 public:
  Builder();

  // Adds a command group; groups are initialised in registration order,
  // after the built-in ones.
  Builder& group(std::unique_ptr<CommandGroup> group);
  // A custom URL scheme for every webview, registered before the built-in ones.
  Builder& register_uri_scheme(std::string scheme, platform::SchemeHandler handler);
  // A script every page gets after `window.ipc` and before the groups' scripts.
  Builder& init_script(bridge::PageScript script);
  Builder& on_ipc_message(platform::MessageHandler handler);
  Builder& setup(SetupHook hook);
  Builder& on_run_event(RunEventCallback callback);
  // The application menu, built while the application is built (before the
  // loop runs) and installed once. Without one no window shows a menu.
  Builder& menu(MenuFactory factory);
  // Handlers of menu events (a chosen normal, check or icon item), in the
  // order they were added.
  Builder& on_menu_event(MenuEventHandler handler);
  // Accepts a certificate (PEM) for a host in every webview, although no
  // authority vouches for it: for tests against a local TLS server. The
  // shipped program calls none.
  Builder& trust_certificate(std::string host, std::string pem);
  // One running copy per user session: a later start (while this one runs)
  // brings this one's window forward and ends with status 0 instead of
  // opening a second window on the same data. Without a session bus every
  // start runs on its own.
  Builder& single_instance();

  // Builds the application and runs its loop. Returns the exit status once
  // the loop has ended and clean-up ran, or the error that stopped the build.
  // A panic inside the loop ends the loop and propagates from here.
  std::expected<int, Error> run(context::Context context, std::unique_ptr<platform::Platform> platform);

 private:
  AppParts parts_;
  MenuFactory menu_;
  bool single_instance_ = false;
};

}  // namespace quarnel::app
