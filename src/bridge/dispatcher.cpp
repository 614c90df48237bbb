#include "bridge/dispatcher.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "bridge/invoke_key.hpp"
#include "support/json_text.hpp"
#include "support/log.hpp"

namespace quarnel::bridge {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

void fail(Resolver& resolver, std::string message) { resolver.reject(nlohmann::json(std::move(message))); }

}  // namespace

Resolver::Resolver(Responder responder, CallbackId callback, CallbackId error)
    : state_(std::make_shared<State>()), callback_(callback), error_(error) {
  state_->responder = std::move(responder);
}

void Resolver::resolve(const nlohmann::json& value) {
  // Replacing invalid UTF-8 keeps a command's odd string from throwing here,
  // on whatever thread the command answers from.
  respond(JsonText{support::dump_json(value)});
}

void Resolver::resolve_raw(Bytes bytes) { respond(RawBytes{std::move(bytes)}); }

void Resolver::reject(const nlohmann::json& value) { respond(Failure{value}); }

void Resolver::respond(InvokeResponse answer) {
  if (!state_) return;
  Responder responder;
  {
    std::lock_guard lock(state_->mutex);
    responder = std::exchange(state_->responder, nullptr);
  }
  // Called outside the lock: the responder may do real work (evaluate a script,
  // finish a scheme request) and must not block other copies meanwhile.
  if (responder) responder(std::move(answer));
}

CommandKey split_command_key(std::string_view key) {
  if (!key.starts_with(kPluginPrefix)) return {.in_group = false, .group = {}, .command = key};
  const std::string_view rest = key.substr(kPluginPrefix.size());
  const auto bar = rest.find('|');
  if (bar == std::string_view::npos) return {.in_group = true, .group = rest, .command = {}};
  std::string_view command = rest.substr(bar + 1);
  command = command.substr(0, command.find('|'));  // further pieces are ignored
  return {.in_group = true, .group = rest.substr(0, bar), .command = command};
}

Dispatcher::Dispatcher(std::string invoke_key, std::shared_ptr<const context::CapabilitySet> capabilities,
                       support::Url local_base, std::vector<std::string> schemes)
    : invoke_key_(std::move(invoke_key)),
      local_base_(std::move(local_base)),
      schemes_(std::move(schemes)),
      capabilities_(std::move(capabilities)) {}

void Dispatcher::register_group(std::string name, CommandHandler handler) {
  std::unique_lock lock(handlers_mutex_);
  groups_.insert_or_assign(std::move(name), std::move(handler));
}

void Dispatcher::set_app_handler(CommandHandler handler) {
  std::unique_lock lock(handlers_mutex_);
  app_handler_ = std::move(handler);
}

std::optional<CommandHandler> Dispatcher::group_handler(std::string_view name) const {
  std::shared_lock lock(handlers_mutex_);
  const auto it = groups_.find(name);
  if (it == groups_.end()) return std::nullopt;
  return it->second;
}

context::Origin Dispatcher::classify(const support::Url& origin) const {
  const bool own_assets = origin.scheme() == "bridge" && origin.raw_host() == "localhost";
  // A URL with an opaque path cannot be written relative to any base, so it
  // never counts as the front end's own.
  const bool front_end = !origin.has_opaque_path() && !local_base_.has_opaque_path() &&
                         local_base_.same_scheme_host_port(origin);
  const bool registered_scheme = std::ranges::find(schemes_, origin.scheme()) != schemes_.end();
  if (own_assets || front_end || registered_scheme) return {.local = true, .url = {}};
  return {.local = false, .url = origin};
}

bool Dispatcher::key_matches(std::string_view key) const {
  if (invoke_keys_equal(key, invoke_key_)) return true;
  // Neither key is shown: the process key is a secret, and a wrong one only
  // tells whoever reads the log what a page guessed.
  log::warning("dropped an invocation whose __BRIDGE_INVOKE_KEY__ value did not match");
  return false;
}

void Dispatcher::dispatch(const WebviewContext& webview, InvocationRequest request, Responder responder) {
  // A mismatch releases the responder unanswered.
  if (key_matches(request.invoke_key)) dispatch_checked(webview, std::move(request), std::move(responder));
}

void Dispatcher::dispatch_checked(const WebviewContext& webview, InvocationRequest request,
                                  Responder responder) {
  const context::Origin origin = classify(request.origin);
  Resolver resolver(std::move(responder), request.callback, request.error);

  std::optional<std::string> window_label;
  std::optional<std::vector<context::ResolvedCommand>> resolved;
  bool app_manifest_present = false;
  {
    // Lock order: the capability set first, then (inside window_label) the
    // window's own lock. Both are released before any handler runs.
    std::lock_guard lock(capabilities_mutex_);
    if (webview.window_label) window_label = webview.window_label();
    if (capabilities_) {
      resolved =
          window_label
              ? capabilities_->resolve_access(request.command, *window_label, webview.webview_label, origin)
              : capabilities_->resolve_access_detached(request.command, webview.webview_label, origin);
      app_manifest_present = capabilities_->app_manifest_present;
    }
  }

  const CommandKey key = split_command_key(request.command);
  const bool checked = (key.in_group || app_manifest_present) && request.command != kChannelFetchCommand;
  if (checked && !resolved) {
    log::debug("refused {}: not allowed by the capability set", log::escape(request.command));
    fail(resolver, fmt::format("Command {} not allowed by ACL", request.command));
    return;
  }

  Invocation invocation{
      .webview_label = webview.webview_label,
      .window_label = window_label.value_or(std::string{}),
      .group = std::string(key.group),
      .command = std::string(key.command),
      .body = std::move(request.body),
      .headers = std::move(request.headers),
      .resolver = resolver,
      .acl = checked ? std::move(resolved) : std::nullopt,
      .evaluate = webview.evaluate,
  };

  if (key.in_group) {
    const auto handler = group_handler(key.group);
    if (!handler || !*handler) {
      log::debug("refused {}: no such command group", log::escape(request.command));
      fail(resolver, fmt::format("plugin {} not found", key.group));
    } else if (!(*handler)(invocation)) {
      log::debug("refused {}: no such command", log::escape(request.command));
      fail(resolver, fmt::format("Command {} not found", key.command));
    }
    return;
  }

  CommandHandler app_handler;
  {
    std::shared_lock lock(handlers_mutex_);
    app_handler = app_handler_;
  }
  if (!app_handler || !app_handler(invocation)) {
    log::debug("refused {}: no such command", log::escape(request.command));
    fail(resolver, fmt::format("Command {} not found", request.command));
  }
}

}  // namespace quarnel::bridge
