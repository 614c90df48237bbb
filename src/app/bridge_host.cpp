/*
 * Builds the page bridge once, at construction, and then serves webviews from it. The constructor
 * makes the invoke key, then the event bridge, the dispatcher and the transport over that
 * dispatcher, and last adds the built-in schemes to the application's list. The key ties the
 * halves together: the dispatcher is given it and page_scripts writes the same one into each
 * page's scripts. Calls from pages go through the transport to the dispatcher, while
 * evaluate_script sends scripts the other way through the sink in pages_.
 */
#include "app/bridge_host.hpp"

#include "app/command_group.hpp"
#include "bridge/invoke_key.hpp"
#include "bridge/page_scripts.hpp"
#include "support/panic.hpp"
#include "window/own_scheme.hpp"
#include "window/page_url.hpp"

namespace quarnel::app {

BridgeHost::BridgeHost(const context::Context& context, platform::Platform& platform,
                       const bridge::Registry& registry, SchemeList schemes,
                       std::vector<bridge::PageScript> scripts, platform::MessageHandler ipc_handler)
    : context_(context),
      registry_(registry),
      pages_(platform.script_sink()),
      schemes_(std::move(schemes)),
      scripts_(std::move(scripts)),
      ipc_handler_(std::move(ipc_handler)) {
  // A per-launch key proves that an invocation comes from a page that got
  // the bridge scripts; without a random source there is no such proof.
  auto key = bridge::generate_invoke_key();
  if (!key) panic("failed to create the invoke key: " + key.error());
  invoke_key_ = std::move(*key);

  events_ = std::make_shared<bridge::EventBridge>(registry_, pages_);

  // Taken before the built-in schemes are appended below, so the dispatcher is given the
  // application's own scheme names only.
  std::vector<std::string> names;
  for (const auto& [name, handler] : schemes_) names.push_back(name);
  dispatcher_ = std::make_unique<bridge::Dispatcher>(
      invoke_key_, context_.capabilities, window::page_base_url(context_.config), std::move(names));
  // Both transports go from the platform straight to the bridge.
  transport_ = std::make_shared<bridge::InvokeTransport>(*dispatcher_, registry_, pages_);
  // An application handler replaces the default entirely; the transport's handler is used only
  // when none was passed.
  if (!ipc_handler_) ipc_handler_ = transport_->message_handler();
  // The handler captures this, so it must not be called once this object is gone; the class is not
  // copyable, which keeps the pointer right.
  schemes_.emplace_back("bridge", [this](platform::WebviewId id, bridge::SchemeRequest request,
                                         platform::SchemeResponder respond) {
    answer_own_scheme(id, request, std::move(respond));
  });
  schemes_.emplace_back("ipc", transport_->scheme_handler());
}

std::vector<bridge::PageScript> BridgeHost::page_scripts(
    const context::WindowConfig& c, std::vector<bridge::PageScript> group_scripts) const {
  bridge::BridgeScriptOptions options;
  options.invoke_key = invoke_key_;
  options.window_label = c.label;
  // A window and its webview share one label, so both options take it from the same entry.
  options.webview_label = c.label;
  options.freeze_prototype = context_.config.app.security.freezePrototype;
  options.pattern = "brownfield";
  options.use_https_scheme = c.useHttpsScheme;
  std::vector<bridge::PageScript> scripts = bridge::bridge_scripts(options);
  scripts.insert(scripts.end(), std::make_move_iterator(group_scripts.begin()),
                 std::make_move_iterator(group_scripts.end()));
  // Copied, not moved like the group scripts above: this list is needed again for the next window.
  scripts.insert(scripts.end(), scripts_.begin(), scripts_.end());
  if (c.zoomHotkeysEnabled) scripts.push_back(bridge::zoom_keys_script());
  return scripts;
}

void BridgeHost::answer_own_scheme(platform::WebviewId id, const bridge::SchemeRequest& request,
                                   platform::SchemeResponder respond) {
  const auto record = registry_.webview_by_id(id);
  if (!record) {
    const std::string_view text = "failed to acquire webview reference";
    respond({false, 500, {{"Content-Type", "text/plain"}}, {text.begin(), text.end()}});
    return;
  }
  // The window origin: scheme "://" host, and ":" port when the URL has one.
  const auto& url = record->url;
  std::string origin = url.scheme() + "://" + url.hostname();
  if (!url.port().empty()) origin.append(":").append(url.port());
  // Static, so the reference below stays valid when the context carries no assets.
  static const context::EmbeddedAssets no_assets = context::EmbeddedAssets::empty();
  const context::AssetProvider& assets =
      context_.assets ? static_cast<const context::AssetProvider&>(*context_.assets) : no_assets;
  respond(window::answer_own_scheme(request.uri, assets, context_.config, origin));
}

// Goes straight to the transport, not through ipc_handler_, so the default stays reachable when
// the application has set its own handler.
void BridgeHost::handle_script_message(platform::WebviewId id, const std::string& text,
                                       const std::string& page_url) {
  transport_->answer_message(id, text, page_url);
}

std::expected<void, std::string> BridgeHost::evaluate_script(const std::string& label, std::string script) {
  // A webview that is not there is skipped, as one that goes before the
  // script runs; the sink still says when the loop has ended.
  const auto record = registry_.webview(label);
  return pages_(record ? record->id : bridge::kNoWebview, std::move(script));
}

}  // namespace quarnel::app
