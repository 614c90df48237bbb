#include "app/bridge_host.hpp"

#include <malloc.h>

#include "app/command_group.hpp"
#include "bridge/invoke_key.hpp"
#include "bridge/ipc_request.hpp"
#include "bridge/page_scripts.hpp"
#include "support/panic.hpp"
#include "window/own_scheme.hpp"
#include "window/page_url.hpp"

namespace quarnel::app {

BridgeHost::BridgeHost(const context::Context& context, platform::Platform& platform,
                       const WindowRegistry& registry, SchemeList schemes,
                       std::vector<bridge::PageScript> scripts, platform::MessageHandler ipc_handler)
    : context_(context),
      platform_(platform),
      registry_(registry),
      main_thread_(platform.main_thread()),
      schemes_(std::move(schemes)),
      scripts_(std::move(scripts)),
      ipc_handler_(std::move(ipc_handler)) {
  // A per-launch key proves that an invocation comes from a page that got
  // the bridge scripts; without a random source there is no such proof.
  auto key = bridge::generate_invoke_key();
  if (!key) panic("failed to create the invoke key: " + key.error());
  invoke_key_ = std::move(*key);

  events_ = std::make_shared<bridge::EventBridge>(bridge::EventBridge::Host{
      .webviews = [this] { return registry_.webview_labels(); },
      .evaluate =
          [main_thread = main_thread_, this](const std::string& webview, std::string script) {
            return evaluate_in(main_thread, this, webview, std::move(script));
          },
  });

  std::vector<std::string> names;
  for (const auto& [name, handler] : schemes_) names.push_back(name);
  dispatcher_ = std::make_unique<bridge::Dispatcher>(
      invoke_key_, context_.capabilities, window::page_base_url(context_.config), std::move(names));
  if (!ipc_handler_) {
    ipc_handler_ = [this](platform::WebviewId id, const std::string& text, const std::string& url) {
      handle_script_message(id, text, url);
    };
  }
  schemes_.emplace_back("bridge", [this](platform::WebviewId id, bridge::SchemeRequest request,
                                         platform::SchemeResponder respond) {
    answer_own_scheme(id, request, std::move(respond));
  });
  schemes_.emplace_back("ipc", [this](platform::WebviewId id, bridge::SchemeRequest request,
                                      platform::SchemeResponder respond) {
    answer_ipc_scheme(id, std::move(request), std::move(respond));
  });
}

std::vector<bridge::PageScript> BridgeHost::page_scripts(
    const context::WindowConfig& c, std::vector<bridge::PageScript> group_scripts) const {
  bridge::BridgeScriptOptions options;
  options.invoke_key = invoke_key_;
  options.window_label = c.label;
  options.webview_label = c.label;
  options.freeze_prototype = context_.config.app.security.freezePrototype;
  options.pattern = "brownfield";
  options.use_https_scheme = c.useHttpsScheme;
  std::vector<bridge::PageScript> scripts = bridge::bridge_scripts(options);
  scripts.insert(scripts.end(), std::make_move_iterator(group_scripts.begin()),
                 std::make_move_iterator(group_scripts.end()));
  scripts.insert(scripts.end(), scripts_.begin(), scripts_.end());
  if (c.zoomHotkeysEnabled) scripts.push_back(bridge::zoom_keys_script());
  return scripts;
}

bridge::WebviewContext BridgeHost::webview_context(const std::string& label) {
  bridge::WebviewContext ctx;
  ctx.webview_label = label;
  ctx.window_label = [this, label]() -> std::optional<std::string> {
    auto record = registry_.webview(label);
    if (!record) return std::nullopt;
    return record->window_label;
  };
  ctx.evaluate = [main_thread = main_thread_, host = this, label](std::string script) {
    return evaluate_in(main_thread, host, label, std::move(script));
  };
  return ctx;
}

namespace {
constexpr std::size_t kLargeBody = std::size_t{8} * 1024 * 1024;
}  // namespace

void BridgeHost::answer_ipc_scheme(platform::WebviewId id, bridge::SchemeRequest request,
                                   platform::SchemeResponder respond) {
  const auto record = registry_.webview_by_id(id);
  // A request whose key does not match is dropped unanswered by the
  // dispatcher, so its body is never needed. Not reading it keeps bodies the
  // engine cannot hand over safely (blobs) away from pages without the key.
  std::size_t body_size = 0;
  auto read_body = [this, &request, &body_size]() -> bridge::Bytes {
    const std::string* key = request.header("Bridge-Invoke-Key");
    if (!key || !bridge::invoke_keys_equal(*key, invoke_key_)) return {};
    auto body = request.read_body();
    body_size = body.size();
    return body;
  };
  bridge::answer_ipc_request(
      request.method, request.uri, request.headers, std::move(read_body), record.has_value(),
      [this, label = record ? record->label : std::string()](bridge::InvocationRequest r,
                                                             bridge::Responder answer) {
        dispatcher_->dispatch(webview_context(label), std::move(r), std::move(answer));
      },
      std::move(respond));
  // The allocator keeps what a large body (and its parsed form) took for
  // later; a page that sent tens of megabytes once should not leave the
  // program that much bigger for good. Trimmed once the request is done.
  if (body_size >= kLargeBody) (void)main_thread_.post([] { malloc_trim(0); });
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
  static const context::EmbeddedAssets no_assets = context::EmbeddedAssets::empty();
  const context::AssetProvider& assets =
      context_.assets ? static_cast<const context::AssetProvider&>(*context_.assets) : no_assets;
  respond(window::answer_own_scheme(request.uri, assets, context_.config, origin));
}

void BridgeHost::handle_script_message(platform::WebviewId id, const std::string& text,
                                       const std::string& page_url) {
  const auto record = registry_.webview_by_id(id);
  if (!record) return;  // the webview has gone: nobody to answer
  auto context = webview_context(record->label);
  const auto url = support::Url::parse(page_url);
  if (!url) {
    (void)context.evaluate(bridge::console_error_script("invalid page URL"));
    return;
  }
  bridge::answer_script_message(
      text, *url,
      [this, &context](bridge::InvocationRequest request, bridge::Responder answer) {
        dispatcher_->dispatch(context, std::move(request), std::move(answer));
      },
      context.evaluate);
  if (text.size() >= kLargeBody) (void)main_thread_.post([] { malloc_trim(0); });
}

std::expected<void, std::string> BridgeHost::evaluate_script(const std::string& label, std::string script) {
  return evaluate_in(main_thread_, this, label, std::move(script));
}

std::expected<void, std::string> BridgeHost::evaluate_in(const platform::MainThread& main_thread,
                                                         BridgeHost* host, const std::string& label,
                                                         std::string script) {
  // Scripts reach a page in the order they were sent from any thread: queued,
  // unless this is the main thread and nothing queued is waiting, when it goes
  // at once (an answer over script messages then leaves in the same turn of
  // the loop as its request). The task only runs while the loop (and so the
  // App) lives; a caller that outlives it, such as a command still answering
  // on a worker, gets the closed-loop error instead of touching a gone
  // application.
  auto posted = main_thread.run_or_post([host, label, script = std::move(script)]() mutable {
    if (const auto record = host->registry_.webview(label))
      host->platform_.evaluate_script(record->id, std::move(script));
  });
  if (!posted) return std::unexpected(posted.error().message());
  return {};
}

}  // namespace quarnel::app
