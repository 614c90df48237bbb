#include "app/app.hpp"

#include <cstdlib>
#include <string_view>

#include "bridge/invoke_key.hpp"
#include "support/panic.hpp"
#include "window/page_url.hpp"

namespace quarnel::app {

App::App(context::Context context, std::unique_ptr<platform::Platform> platform, Builder& builder)
    : context_(std::move(context)),
      platform_(std::move(platform)),
      schemes_(std::move(builder.schemes_)),
      scripts_(std::move(builder.scripts_)),
      ipc_handler_(std::move(builder.ipc_handler_)),
      setup_hooks_(std::move(builder.setup_hooks_)),
      callback_(std::move(builder.callback_)),
      menu_handlers_(std::move(builder.menu_handlers_)),
      trusted_certificates_(std::move(builder.trusted_certificates_)) {
  main_thread_ = platform_->main_thread();
  const char* automation = std::getenv("BRIDGE_WEBVIEW_AUTOMATION");
  automation_ = automation && std::string_view(automation) == "true";
  // A per-launch key proves that an invocation comes from a page that got
  // the bridge scripts; without a random source there is no such proof.
  auto key = bridge::generate_invoke_key();
  if (!key) panic("failed to create the invoke key: " + key.error());
  invoke_key_ = std::move(*key);
  if (!context_.capabilities) context_.capabilities = std::make_shared<const context::CapabilitySet>();

  events_ = std::make_shared<bridge::EventBridge>(bridge::EventBridge::Host{
      .webviews =
          [this] {
            std::lock_guard lock(webviews_mutex_);
            std::vector<std::string> labels;
            for (const auto& [label, record] : webviews_) labels.push_back(label);
            return labels;
          },
      .evaluate =
          [main_thread = main_thread_, this](const std::string& webview, std::string script) {
            return evaluate_in(main_thread, this, webview, std::move(script));
          },
  });
  groups_ = builtin_groups(context_.capabilities->catalogue, channel_queue_, events_);
  builtin_count_ = groups_.size();
  for (auto& group : builder.groups_) groups_.push_back(std::move(group));
  builder.groups_.clear();

  std::vector<std::string> schemes;
  for (const auto& [name, handler] : schemes_) schemes.push_back(name);
  dispatcher_ = std::make_unique<bridge::Dispatcher>(
      invoke_key_, context_.capabilities, window::page_base_url(context_.config), std::move(schemes));
  for (auto& group : groups_) {
    CommandGroup* g = group.get();
    dispatcher_->register_group(std::string(g->name()),
                                [g](bridge::Invocation& inv) { return g->handle(inv); });
  }
  if (!ipc_handler_) {
    ipc_handler_ = [this](platform::WebviewId id, std::string text, std::string url) {
      handle_script_message(id, std::move(text), std::move(url));
    };
  }
  schemes_.emplace_back("bridge", [this](platform::WebviewId id, platform::SchemeRequest request,
                                         platform::SchemeResponder respond) {
    answer_own_scheme(id, request, std::move(respond));
  });
  schemes_.emplace_back("ipc", [this](platform::WebviewId id, platform::SchemeRequest request,
                                      platform::SchemeResponder respond) {
    answer_ipc_scheme(id, std::move(request), std::move(respond));
  });
}

App::~App() { events_->close(); }

std::expected<void, Error> App::initialize_groups() {
  // Built-in groups first, in their fixed order, then the registered ones in
  // registration order. Each gets its entry of the plugin map, or null.
  for (auto& group : groups_) {
    const std::string name(group->name());
    const auto it = context_.config.plugins.find(name);
    const nlohmann::json settings = it == context_.config.plugins.end() ? nlohmann::json() : it->second;
    if (auto ok = group->initialize(*this, settings); !ok)
      return std::unexpected(make_error(ErrorKind::Plugin, ok.error()));
    initialised_.emplace_back(name, settings);
  }
  return {};
}

}  // namespace quarnel::app
