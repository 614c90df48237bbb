#include "app/builder.hpp"

#include "app/app.hpp"
#include "support/log.hpp"

namespace quarnel::app {

Builder::Builder() = default;

Builder& Builder::group(std::unique_ptr<CommandGroup> group) {
  groups_.push_back(std::move(group));
  return *this;
}
Builder& Builder::register_uri_scheme(std::string scheme, platform::SchemeHandler handler) {
  schemes_.emplace_back(std::move(scheme), std::move(handler));
  return *this;
}
Builder& Builder::init_script(platform::InitScript script) {
  scripts_.push_back(std::move(script));
  return *this;
}
Builder& Builder::on_ipc_message(platform::MessageHandler handler) {
  ipc_handler_ = std::move(handler);
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  setup_hooks_.push_back(std::move(hook));
  return *this;
}
Builder& Builder::on_run_event(RunEventCallback callback) {
  callback_ = std::move(callback);
  return *this;
}

Builder& Builder::menu(MenuFactory factory) {
  menu_ = std::move(factory);
  return *this;
}
Builder& Builder::on_menu_event(MenuEventHandler handler) {
  menu_handlers_.push_back(std::move(handler));
  return *this;
}

Builder& Builder::trust_certificate(std::string host, std::string pem) {
  trusted_certificates_.emplace_back(std::move(host), std::move(pem));
  return *this;
}

Builder& Builder::single_instance() {
  single_instance_ = true;
  return *this;
}

std::expected<int, Error> Builder::run(context::Context context,
                                       std::unique_ptr<platform::Platform> platform) {
  if (!platform) return std::unexpected(make_error(ErrorKind::Platform, "no window shell"));
  const auto& config = context.config;
  platform->set_application_identity(config.identifier,
                                     config.productName.value_or(context.package_info.package_name));
  if (single_instance_ &&
      platform->claim_instance(config.identifier) == platform::InstanceClaim::AlreadyRunning) {
    log::info("the program already runs: its window is brought forward");
    return 0;
  }
  App app(std::move(context), std::move(platform), *this);
  if (auto ok = app.initialize_groups(); !ok) return std::unexpected(ok.error());
  if (menu_) {
    auto menu = menu_(app.context());
    if (!menu) return std::unexpected(make_error(ErrorKind::Menu, menu.error()));
    if (auto ok = app.set_menu(std::move(*menu)); !ok) return std::unexpected(ok.error());
  }
  return app.run_loop();
}

}  // namespace quarnel::app
