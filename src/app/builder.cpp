#include "app/builder.hpp"

#include "app/app.hpp"
#include "support/log.hpp"

namespace quarnel::app {

Builder::Builder() = default;

Builder& Builder::group(std::unique_ptr<CommandGroup> group) {
  parts_.groups.push_back(std::move(group));
  return *this;
}
Builder& Builder::register_uri_scheme(std::string scheme, platform::SchemeHandler handler) {
  parts_.schemes.emplace_back(std::move(scheme), std::move(handler));
  return *this;
}
Builder& Builder::init_script(bridge::PageScript script) {
  parts_.scripts.push_back(std::move(script));
  return *this;
}
Builder& Builder::on_ipc_message(platform::MessageHandler handler) {
  parts_.ipc_handler = std::move(handler);
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  parts_.hooks.setup.push_back(std::move(hook));
  return *this;
}
Builder& Builder::on_run_event(RunEventCallback callback) {
  parts_.hooks.on_run_event = std::move(callback);
  return *this;
}

Builder& Builder::menu(MenuFactory factory) {
  menu_ = std::move(factory);
  return *this;
}
Builder& Builder::on_menu_event(MenuEventHandler handler) {
  parts_.hooks.on_menu_event.push_back(std::move(handler));
  return *this;
}

Builder& Builder::trust_certificate(std::string host, std::string pem) {
  parts_.trusted_certificates.emplace_back(std::move(host), std::move(pem));
  return *this;
}

Builder& Builder::single_instance() {
  single_instance_ = true;
  return *this;
}

std::expected<int, Error> Builder::run(context::Context context,
                                       std::unique_ptr<platform::Platform> platform) {
  if (!platform) return std::unexpected(make_error(ErrorKind::Platform, "no window shell"));
  // A reference into context, so it must not be read once context is moved from below.
  const auto& config = context.config;
  platform->set_application_identity(config.identifier,
                                     config.productName.value_or(context.package_info.package_name));
  // The claim is made only when single_instance() was called, since the left operand is tested
  // first.
  if (single_instance_ &&
      platform->claim_instance(config.identifier) == platform::InstanceClaim::AlreadyRunning) {
    log::info("the program already runs: its window is brought forward");
    // Leaves before App::run, so no setup hook or menu factory has been called.
    return 0;
  }
  return App::run(std::move(context), std::move(platform), std::move(parts_), menu_);
}

}  // namespace quarnel::app
