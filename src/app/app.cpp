/*
 * Assembles the application and takes it from start-up to its exit status. The static entry point
 * keeps the App on its own stack, so every return, early or not, destroys it. Groups start before
 * the menu is built, and the first failing step returns its error without entering the loop.
 */
#include "app/app.hpp"

#include <cstdlib>
#include <string_view>

namespace quarnel::app {

namespace {

// Without a capability set the application runs with one that grants nothing.
context::Context with_capabilities(context::Context context) {
  if (!context.capabilities) context.capabilities = std::make_shared<const context::CapabilitySet>();
  return context;
}

std::optional<platform::AutomationInfo> automation_of(const context::PackageInfo& package) {
  const char* automation = std::getenv("BRIDGE_WEBVIEW_AUTOMATION");
  // Only the exact text counts: "true" gives the info, while "1", "TRUE" or an unset variable
  // gives none.
  if (!automation || std::string_view(automation) != "true") return std::nullopt;
  const auto& version = package.version;
  return platform::AutomationInfo{package.package_name, version.major, version.minor, version.patch};
}

}  // namespace

// Members initialise in the order the class declares them: bridge_ uses context_, *platform_ and
// registry_, and groups_ dereferences the capability set that with_capabilities made non-null.
App::App(context::Context context, std::unique_ptr<platform::Platform> platform, AppParts parts)
    : context_(with_capabilities(std::move(context))),
      platform_(std::move(platform)),
      main_thread_(platform_->main_thread()),
      recovery_(context_.package_info.name),
      bridge_(context_, *platform_, registry_, std::move(parts.schemes), std::move(parts.scripts),
              std::move(parts.ipc_handler)),
      groups_(builtin_groups(context_.capabilities->catalogue, bridge_.channel_queue(), bridge_.events()),
              std::move(parts.groups)),
      hooks_(std::move(parts.hooks)),
      webview_defaults_{automation_of(context_.package_info), std::move(parts.trusted_certificates)} {
  groups_.register_with(bridge_.dispatcher());
}

// The event bridge is shared and its callbacks point into bridge_, so it is closed before the
// members are destroyed.
App::~App() { bridge_.events()->close(); }

std::expected<int, Error> App::run(context::Context context, std::unique_ptr<platform::Platform> platform,
                                   AppParts parts, const MenuFactory& menu) {
  App app(std::move(context), std::move(platform), std::move(parts));
  if (auto ok = app.groups_.initialize(app, app.context_.config.plugins); !ok)
    return std::unexpected(make_error(ErrorKind::Plugin, ok.error()));
  if (menu) {
    auto built = menu(app.context());
    if (!built) return std::unexpected(make_error(ErrorKind::Menu, built.error()));
    if (auto ok = app.set_menu(std::move(*built)); !ok) return std::unexpected(ok.error());
  }
  return app.run_loop();
}

}  // namespace quarnel::app
