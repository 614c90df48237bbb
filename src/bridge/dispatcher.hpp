#pragma once
// The dispatcher: checks each invocation's invoke key, classifies where it comes
// from, authorises the command against the capability set, and hands it to the
// command group or application handler that owns it, answering the page itself when the
// command is refused or unknown.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/channel.hpp"
#include "bridge/invocation.hpp"
#include "context/capabilities.hpp"
#include "support/url.hpp"

namespace quarnel::bridge {

// Answers one invocation. Copies share the same one-shot responder, so a
// handler may move a copy to a worker thread while the dispatcher keeps
// another; whichever answers first wins and every later answer is ignored.
class Resolver {
 public:
  Resolver() = default;  // answers nowhere
  Resolver(Responder responder, CallbackId callback, CallbackId error);

  void resolve(const nlohmann::json& value);  // success, written as JSON text
  void resolve_raw(Bytes bytes);              // success with raw bytes
  void reject(const nlohmann::json& value);   // failure, as a JSON value
  void respond(InvokeResponse answer);

  CallbackId callback() const { return callback_; }
  CallbackId error() const { return error_; }

 private:
  struct State {
    std::mutex mutex;
    Responder responder;  // empty once used
  };
  std::shared_ptr<State> state_;
  CallbackId callback_ = 0;
  CallbackId error_ = 0;
};

struct Invocation {
  std::string webview_label, window_label;
  std::string group;    // the command group; empty for application commands
  std::string command;  // group commands: the part after the first '|'; application commands: the full name
  Body body;
  Headers headers;
  Resolver resolver;
  // The allow entries that matched; nullopt when the command was not checked.
  std::optional<std::vector<context::ResolvedCommand>> acl;
  // Runs a script in the invoking webview (channels use it).
  std::function<std::expected<void, std::string>(std::string)> evaluate;
};

// Returns true when it knows the command; it must then answer exactly once,
// now or later. Returning false leaves the answer to the dispatcher.
using CommandHandler = std::function<bool(Invocation&)>;

// What the dispatcher needs of the invoking webview. window_label reads the
// label under the window's own lock; nullopt when the window is gone.
struct WebviewContext {
  std::string webview_label;
  std::function<std::optional<std::string>()> window_label;
  std::function<std::expected<void, std::string>(std::string)> evaluate;
};

// A command key cut into its parts. A command group's commands are addressed
// "plugin:" + group + '|' + command (the page's wire name); everything else is
// an application command.
struct CommandKey {
  bool in_group = false;
  std::string_view group;    // empty for application commands
  std::string_view command;  // after the first '|' up to the next; the full key for application commands
};
CommandKey split_command_key(std::string_view key);

class Dispatcher {
 public:
  // local_base: the configured front-end URL, or bridge://localhost when none.
  // schemes: URL schemes registered for webviews by command groups or the application.
  Dispatcher(std::string invoke_key, std::shared_ptr<const context::CapabilitySet> capabilities,
             support::Url local_base, std::vector<std::string> schemes = {});

  void register_group(std::string name, CommandHandler handler);
  void set_app_handler(CommandHandler handler);  // default: knows no command

  // Local when the origin is the application's own bridge://localhost, shares
  // scheme, host and port with local_base, or uses a registered scheme.
  context::Origin classify(const support::Url& origin) const;

  // Answers through `responder` or drops it (invoke key mismatch). Runs the
  // handler on the calling thread with no lock held.
  void dispatch(const WebviewContext& webview, InvocationRequest request, Responder responder);
  // Whether a page's key is this launch's; a mismatch is logged (without
  // either key). For a transport that compares the key itself, before it
  // reads what the page sent with it.
  bool key_matches(std::string_view key) const;
  // dispatch() for a request whose key key_matches() has accepted.
  void dispatch_checked(const WebviewContext& webview, InvocationRequest request, Responder responder);

 private:
  std::optional<CommandHandler> group_handler(std::string_view name) const;

  const std::string invoke_key_;
  const support::Url local_base_;
  const std::vector<std::string> schemes_;

  // The capability set's lock; taken before the window's lock while access is
  // resolved, and never held while a handler runs.
  mutable std::mutex capabilities_mutex_;
  std::shared_ptr<const context::CapabilitySet> capabilities_;

  mutable std::shared_mutex handlers_mutex_;
  std::map<std::string, CommandHandler, std::less<>> groups_;
  CommandHandler app_handler_;
};

}  // namespace quarnel::bridge
