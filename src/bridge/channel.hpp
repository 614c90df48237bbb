#pragma once
// Channels: a native command pushes any number of messages to a
// page-side receiver after its invocation has been answered. Small messages
// are evaluated inline; large ones are parked in the application's channel
// data queue and pulled by the page with `plugin:__BRIDGE_CHANNEL__|fetch`.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "bridge/invocation.hpp"

namespace quarnel::bridge {

// Evaluates a script in the invocation's webview; may be called from any
// thread. An error carries the evaluation failure's message.
using ScriptEvaluator = std::function<std::expected<void, std::string>(std::string script)>;

// The command group that serves queued channel data, and its one command.
inline constexpr std::string_view kChannelGroupName = "__BRIDGE_CHANNEL__";
inline constexpr std::string_view kChannelFetchCommand = "plugin:__BRIDGE_CHANNEL__|fetch";
// Checked on string views: not every compiler evaluates std::string in a
// constant expression with this standard library (clang 16 with libstdc++ 12).
static_assert(kChannelFetchCommand.starts_with("plugin:") && kChannelFetchCommand.ends_with("|fetch") &&
              kChannelFetchCommand.substr(7, kChannelFetchCommand.size() - 13) == kChannelGroupName);
inline constexpr std::string_view kChannelIdHeader = "Bridge-Channel-Id";
inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// Bodies from these sizes on are fetched rather than inlined.
inline constexpr std::size_t kMaxInlineJson = 8192;
inline constexpr std::size_t kMaxInlineRaw = 1024;

// One per application. Data ids come from one process-wide atomic 32-bit
// counter (shared by every queue) that starts at 0 and wraps. The lock is
// held only while one entry is inserted or removed.
class ChannelDataQueue {
 public:
  // Stores the body under a new data id (replacing any entry with that id).
  std::uint32_t store(Body body);
  // Removes and returns the entry, if there is one.
  std::optional<Body> take(std::uint32_t id);

 private:
  std::mutex mutex_;
  std::unordered_map<std::uint32_t, Body> entries_;
};

// "__CHANNEL__:ID" (ID decimal, one leading '+', fits 32 bits unsigned) ->
// ID; anything else -> "invalid channel value `{}`, expected a string in the
// `__CHANNEL__:ID` format" with the string itself.
std::expected<CallbackId, std::string> parse_channel_id(std::string_view text);

// The native end of a channel. Copies share one atomic 64-bit message
// counter; when the last copy is destroyed the end message
// "{ end: true, index: N }" (N = messages sent) is evaluated, its failure
// ignored.
class Channel {
 public:
  Channel(CallbackId id, ScriptEvaluator evaluate, std::shared_ptr<ChannelDataQueue> queue);

  CallbackId id() const { return id_; }

  // Sends one message: a JSON body whose text is shorter than 8192 bytes or a
  // raw body shorter than 1024 bytes inline, any other body through the
  // queue and the fetch statement. Evaluation failures are returned.
  std::expected<void, std::string> send(const Body& body);
  std::expected<void, std::string> send(Body&& body);

 private:
  struct State;
  // `movable` is `&body` when the caller gave up the body, else nullptr.
  std::expected<void, std::string> send_impl(const Body& body, Body* movable);

  CallbackId id_;
  std::shared_ptr<State> state_;
};

// The statements a channel evaluates, exposed for tests and callers.
std::string channel_inline_json_script(CallbackId channel, std::string_view json_text, std::uint64_t index);
std::string channel_inline_raw_script(CallbackId channel, const Bytes& bytes, std::uint64_t index);
std::string channel_fetch_script(CallbackId channel, std::uint32_t data_id, std::uint64_t index);
std::string channel_end_script(CallbackId channel, std::uint64_t count);

// The body of `plugin:__BRIDGE_CHANNEL__|fetch`: reads Bridge-Channel-Id
// (visible ASCII/tab, decimal u32, one leading '+'), takes the entry and
// answers it as stored (JsonText or RawBytes). Failures, as JSON strings:
// "missing channel id header", "data not found".
InvokeResponse channel_fetch(const Headers& headers, ChannelDataQueue& queue);

}  // namespace quarnel::bridge
