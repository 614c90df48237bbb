// The page bridge inside the application: the scripts every page gets, the
// `ipc` scheme and script messages handed to the dispatcher, and scripts
// evaluated in a webview's page from any thread.

#include <malloc.h>

#include "app/app.hpp"
#include "bridge/invoke_key.hpp"
#include "bridge/ipc_request.hpp"
#include "bridge/page_scripts.hpp"
#include "window/own_scheme.hpp"

namespace quarnel::app {

std::vector<platform::InitScript> App::page_scripts(const context::WindowConfig& c) const {
  // The bridge first (its relay, then `window.ipc` and the bridge proper),
  // then the groups' scripts (those registered on the builder before the
  // built-in ones), the application's extra scripts, and the zoom keys last.
  std::vector<platform::InitScript> scripts;
  bridge::BridgeScriptOptions options;
  options.invoke_key = invoke_key_;
  options.window_label = c.label;
  options.webview_label = c.label;
  options.freeze_prototype = context_.config.app.security.freezePrototype;
  options.pattern = "brownfield";
  options.use_https_scheme = c.useHttpsScheme;
  for (const auto& script : bridge::bridge_scripts(options)) scripts.push_back(to_init_script(script));
  const auto add_group_scripts = [&](auto first, auto last) {
    for (auto it = first; it != last; ++it) {
      auto extra = (*it)->init_scripts();
      scripts.insert(scripts.end(), extra.begin(), extra.end());
    }
  };
  add_group_scripts(groups_.begin() + builtin_count_, groups_.end());
  add_group_scripts(groups_.begin(), groups_.begin() + builtin_count_);
  scripts.insert(scripts.end(), scripts_.begin(), scripts_.end());
  if (c.zoomHotkeysEnabled) scripts.push_back(to_init_script(bridge::zoom_keys_script()));
  return scripts;
}

bridge::WebviewContext App::webview_context(const std::string& label) {
  bridge::WebviewContext ctx;
  ctx.webview_label = label;
  ctx.window_label = [this, label]() -> std::optional<std::string> {
    auto record = webview(label);
    if (!record) return std::nullopt;
    return record->window_label;
  };
  ctx.evaluate = [main_thread = main_thread_, app = this, label](std::string script) {
    return evaluate_in(main_thread, app, label, std::move(script));
  };
  return ctx;
}

namespace {
constexpr std::size_t kLargeBody = 8 * 1024 * 1024;
}  // namespace

void App::answer_ipc_scheme(platform::WebviewId id, platform::SchemeRequest request,
                            platform::SchemeResponder respond) {
  const auto record = webview_by_id(id);
  bridge::Headers headers(std::make_move_iterator(request.headers.begin()),
                          std::make_move_iterator(request.headers.end()));
  // A request whose key does not match is dropped unanswered by the
  // dispatcher, so its body is never needed. Not reading it keeps bodies the
  // engine cannot hand over safely (blobs) away from pages without the key.
  std::size_t body_size = 0;
  auto read_body = [this, &headers, &request, &body_size]() -> bridge::Bytes {
    const std::string* key = bridge::find_header(headers, "Bridge-Invoke-Key");
    if (!key || !bridge::invoke_keys_equal(*key, invoke_key_)) return {};
    auto body = request.read_body();
    body_size = body.size();
    return body;
  };
  bridge::answer_ipc_request(
      request.method, request.uri, headers, std::move(read_body), record.has_value(),
      [this, label = record ? record->label : std::string()](bridge::InvocationRequest r,
                                                             bridge::Responder answer) {
        dispatcher_->dispatch(webview_context(label), std::move(r), std::move(answer));
      },
      [respond = std::move(respond)](bridge::SchemeReply reply) mutable {
        respond(
            platform::SchemeResponse{false, reply.status, std::move(reply.headers), std::move(reply.body)});
      });
  // The allocator keeps what a large body (and its parsed form) took for
  // later; a page that sent tens of megabytes once should not leave the
  // program that much bigger for good. Trimmed once the request is done.
  if (body_size >= kLargeBody) (void)main_thread_.post([] { malloc_trim(0); });
}

void App::answer_own_scheme(platform::WebviewId id, const platform::SchemeRequest& request,
                            platform::SchemeResponder respond) {
  const auto record = webview_by_id(id);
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
  auto reply = window::answer_own_scheme(request.uri, assets, context_.config, origin);
  respond({false, reply.status, std::move(reply.headers), std::move(reply.body)});
}

void App::handle_script_message(platform::WebviewId id, std::string text, std::string page_url) {
  const auto record = webview_by_id(id);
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

std::expected<void, std::string> App::evaluate_script(const std::string& label, std::string script) {
  return evaluate_in(main_thread_, this, label, std::move(script));
}

std::expected<void, std::string> App::evaluate_in(const platform::MainThread& main_thread, App* app,
                                                  const std::string& label, std::string script) {
  // Scripts reach a page in the order they were sent from any thread: queued,
  // unless this is the main thread and nothing queued is waiting, when it goes
  // at once (an answer over script messages then leaves in the same turn of
  // the loop as its request). The task only runs while the loop (and so the
  // App) lives; a caller that outlives it, such as a command still answering
  // on a worker, gets the closed-loop error instead of touching a gone App.
  auto posted = main_thread.run_or_post([app, label, script = std::move(script)]() mutable {
    if (const auto record = app->webview(label))
      app->platform_->evaluate_script(record->id, std::move(script));
  });
  if (!posted) return std::unexpected(posted.error().message());
  return {};
}

}  // namespace quarnel::app
