// What `window.ipc.postMessage` delivers: one JSON text chosen by the page,
// parsed into an invocation and dispatched. The dispatcher here runs the real
// capability check (a fixed capability file) and a command group that reads
// its arguments the way command groups do, so the page's payload reaches the
// argument readers, channel ids and result scripts too.
//
// Input: the posting page's URL on the first line (a fixed one if it does not
// parse), the message text after it. The invoke key is "k".

#include <memory>
#include <string>
#include <vector>

#include "bridge/arguments.hpp"
#include "bridge/channel.hpp"
#include "bridge/dispatcher.hpp"
#include "bridge/events.hpp"
#include "bridge/ipc_request.hpp"
#include "context/capability_file.hpp"
#include "fuzz_input.hpp"

using namespace quarnel;
using nlohmann::json;

namespace {

constexpr std::string_view kCapabilities = R"({
  "allowed": {
    "plugin:test|args": [
      { "context": "local", "windows": ["main"], "scope": 1 },
      { "context": { "remote": "https://*.quarnel.pro/*" }, "windows": ["m*"], "webviews": ["[!x]ain"] }
    ],
    "plugin:test|channel": [ { "context": "local", "windows": ["*"] } ],
    "plugin:__BRIDGE_CHANNEL__|fetch": [ { "context": "local", "windows": ["*"] } ]
  },
  "denied": {
    "plugin:test|args": [ { "context": { "remote": "https://evil.quarnel.pro/*" }, "windows": ["*"] } ]
  },
  "scopes": { "1": { "allow": [ { "path": "$HOME/**" } ], "deny": [ "x" ] } },
  "globalScopes": { "test": { "allow": [ 1, "two" ], "deny": [] } },
  "appManifest": true
})";

struct Fixture {
  std::shared_ptr<const context::CapabilitySet> capabilities;
  std::shared_ptr<bridge::ChannelDataQueue> queue = std::make_shared<bridge::ChannelDataQueue>();
  std::unique_ptr<bridge::Dispatcher> dispatcher;

  Fixture() {
    auto set = context::read_capability_file(kCapabilities);
    if (!set) fuzz::fail("the fixed capability file does not read");
    capabilities = std::make_shared<const context::CapabilitySet>(std::move(*set));
    dispatcher = std::make_unique<bridge::Dispatcher>(
        "k", capabilities, *support::Url::parse("bridge://localhost"), std::vector<std::string>{"custom"});
    dispatcher->register_group("test", [this](bridge::Invocation& call) { return test_group(call); });
    dispatcher->register_group(std::string(bridge::kChannelGroupName), [this](bridge::Invocation& call) {
      if (call.command != "fetch") return false;
      call.resolver.respond(bridge::channel_fetch(call.headers, *queue));
      return true;
    });
  }

  // Reads one argument of each kind the command groups use; any failure is the
  // answer, as in a real command.
  bool test_group(bridge::Invocation& call) {
    const std::string command = "plugin:test|" + call.command;
    if (call.command == "args") {
      json out = json::object();
      const auto read = [&](auto tag, std::string_view key) {
        using T = decltype(tag);
        auto value = bridge::argument<T>(command, call.body, key);
        if (!value) {
          out[std::string(key)] = value.error();
        } else if constexpr (std::is_same_v<T, bridge::EventName>) {
          out[std::string(key)] = value->value;
        } else if constexpr (bridge::detail::is_optional<T>::value) {
          out[std::string(key)] = value->has_value() ? json(**value) : json();
        } else {
          out[std::string(key)] = *value;
        }
      };
      read(std::string{}, "path");
      read(std::uint32_t{}, "id");
      read(std::optional<std::int8_t>{}, "small");
      read(std::int64_t{}, "big");
      read(double{}, "ratio");
      read(std::vector<std::string>{}, "list");
      read(std::optional<bool>{}, "flag");
      read(bridge::EventName{}, "event");
      read(std::optional<bridge::EventTarget>{}, "target");
      const auto scope = bridge::read_scope<json>(bridge::command_scope(*capabilities, call.acl));
      const auto global = bridge::read_scope<std::string>(bridge::global_scope(*capabilities, call.group));
      out["scope"] = scope ? scope->allow.size() : 0;
      out["global"] = global ? json(global->allow) : json(global.error());
      call.resolver.resolve(out);
      return true;
    }
    if (call.command == "channel") {
      const auto text = bridge::argument<std::string>(command, call.body, "onEvent");
      if (!text) {
        call.resolver.reject(text.error());
        return true;
      }
      const auto id = bridge::parse_channel_id(*text);
      if (!id) {
        call.resolver.reject(id.error());
        return true;
      }
      bridge::Channel channel(*id, call.evaluate, queue);
      const auto message = bridge::argument<json>(command, call.body, "message");
      if (message) (void)channel.send(bridge::Body(*message));
      if (const auto* raw = std::get_if<bridge::Bytes>(&call.body)) (void)channel.send(bridge::Body(*raw));
      call.resolver.resolve(nullptr);
      return true;
    }
    return false;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture fixture;
  // A fresh queue: data a channel parked and nobody fetched would otherwise
  // pile up across inputs.
  fixture.queue = std::make_shared<bridge::ChannelDataQueue>();
  fuzz::Input input(data, size);
  auto page_url = support::Url::parse(input.line());
  if (!page_url) page_url = support::Url::parse("bridge://localhost/index.html");
  const std::string_view text = input.rest();

  // The evaluator sees exactly one script per message, or none when the
  // dispatcher drops the call (a wrong invoke key); channels add their own.
  std::vector<std::string> scripts;
  const bridge::ScriptEvaluator evaluate =
      [&scripts](std::string script) -> std::expected<void, std::string> {
    scripts.push_back(std::move(script));
    return {};
  };
  const bridge::WebviewContext webview{.webview_label = "main",
                                       .window_label = [] { return std::optional<std::string>("main"); },
                                       .evaluate = evaluate};
  int answers = 0;
  const bridge::Dispatch dispatch = [&](bridge::InvocationRequest request, bridge::Responder respond) {
    fixture.dispatcher->dispatch(
        webview, std::move(request),
        [&answers, respond = std::move(respond)](bridge::InvokeResponse answer) mutable {
          ++answers;
          respond(std::move(answer));
        });
  };
  bridge::answer_script_message(text, *page_url, dispatch, evaluate);
  QUARNEL_FUZZ_CHECK(answers <= 1);
  return 0;
}
