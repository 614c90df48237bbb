/*
 * Builds the scripts that carry channel messages to the page and decides, per message, between
 * inlining the body and parking it in the data queue. A send claims an index from the state shared
 * by the channel's copies, then evaluates either an inline callback or a fetch statement. That
 * statement makes the page invoke the fetch command, which channel_fetch answers by taking the
 * parked body out of the queue. When the last copy goes, the state's destructor evaluates the end
 * message.
 */
#include "bridge/channel.hpp"

#include <fmt/format.h>

#include <atomic>
#include <utility>

#include "bridge/js_escape.hpp"
#include "bridge/result_script.hpp"
#include "support/http_header.hpp"

namespace quarnel::bridge {

namespace {

using support::is_visible_ascii;
using support::parse_u32;

// The one process-wide data id counter: starts at 0, wraps after 2^32 - 1.
std::atomic<std::uint32_t> next_data_id{0};

}  // namespace

std::uint32_t ChannelDataQueue::store(Body body) {
  // Relaxed order is enough because the counter only has to hand out distinct numbers; the mutex
  // guards the map itself.
  const std::uint32_t id = next_data_id.fetch_add(1, std::memory_order_relaxed);
  const std::lock_guard lock(mutex_);
  entries_.insert_or_assign(id, std::move(body));
  return id;
}

std::optional<Body> ChannelDataQueue::take(std::uint32_t id) {
  const std::lock_guard lock(mutex_);
  // Extracting the node removes the entry and lets the body be moved out without a copy, so a
  // second take of the same id finds nothing.
  auto node = entries_.extract(id);
  if (node.empty()) return std::nullopt;
  return std::move(node.mapped());
}

std::expected<CallbackId, std::string> parse_channel_id(std::string_view text) {
  if (text.starts_with(kChannelPrefix)) {
    if (const auto id = parse_u32(text.substr(kChannelPrefix.size()))) return *id;
  }
  return std::unexpected(
      fmt::format("invalid channel value `{}`, expected a string in the `__CHANNEL__:ID` format", text));
}

std::string channel_inline_json_script(CallbackId channel, std::string_view json_text, std::uint64_t index) {
  // Doubled braces are fmt escapes for single ones: index 4 gives an object ending in "index: 4
  // }".
  return run_callback_script(channel,
                             fmt::format("{{ message: {}, index: {} }}", json_expression(json_text), index));
}

std::string channel_inline_raw_script(CallbackId channel, const Bytes& bytes, std::uint64_t index) {
  return run_callback_script(channel, fmt::format("{{ message: new Uint8Array({}).buffer, index: {} }}",
                                                  bytes_json_array(bytes), index));
}

std::string channel_fetch_script(CallbackId channel, std::uint32_t data_id, std::uint64_t index) {
  // The index travels with the fetch because the response arrives asynchronously, and a later
  // inline message may reach the receiver first.
  return fmt::format(
      "window.__BRIDGE_INTERNALS__.invoke('{}', null, {{ headers: {{ '{}': '{}' }} }})"
      ".then((response) => window.__BRIDGE_INTERNALS__.runCallback({}, {{ message: response, index: {} }}))"
      ".catch(console.error)",
      kChannelFetchCommand, kChannelIdHeader, data_id, channel, index);
}

std::string channel_end_script(CallbackId channel, std::uint64_t count) {
  return run_callback_script(channel, fmt::format("{{ end: true, index: {} }}", count));
}

struct Channel::State {
  CallbackId id;
  ScriptEvaluator evaluate;
  std::shared_ptr<ChannelDataQueue> queue;
  std::atomic<std::uint64_t> counter{0};

  State(CallbackId id, ScriptEvaluator evaluate, std::shared_ptr<ChannelDataQueue> queue)
      : id(id), evaluate(std::move(evaluate)), queue(std::move(queue)) {}
  // A copied state would run the destructor twice and so send a second end message; Channel copies
  // share the pointer instead.
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // The last holder is gone: the channel ends, exactly once.
  ~State() {
    if (!evaluate) return;
    try {
      (void)evaluate(channel_end_script(id, counter.load()));
    } catch (...) {
      // A destructor has nobody to report to; the end message is lost.
    }
  }

  std::expected<void, std::string> evaluate_script(std::string script) {
    if (!evaluate) return std::unexpected("the channel has no script evaluator");
    return evaluate(std::move(script));
  }
};

Channel::Channel(CallbackId id, ScriptEvaluator evaluate, std::shared_ptr<ChannelDataQueue> queue)
    : id_(id), state_(std::make_shared<State>(id, std::move(evaluate), std::move(queue))) {}

std::expected<void, std::string> Channel::send(const Body& body) { return send_impl(body, nullptr); }

std::expected<void, std::string> Channel::send(Body&& body) { return send_impl(body, &body); }

std::expected<void, std::string> Channel::send_impl(const Body& body, Body* movable) {
  if (!state_) return std::unexpected("the channel was moved from");
  // The index is claimed before anything can fail, so a failed send still uses one up. After three
  // sends with indices 0, 1 and 2, the end message carries 3 even if one failed.
  const std::uint64_t index = state_->counter.fetch_add(1);

  if (const auto* value = std::get_if<nlohmann::json>(&body)) {
    const std::string text = json_literal(*value);
    // The limit applies to the serialised text: 8191 bytes go inline, while 8192 fall through to
    // the queue below.
    if (text.size() < kMaxInlineJson)
      return state_->evaluate_script(channel_inline_json_script(id_, text, index));
  } else if (const auto& bytes = std::get<Bytes>(body); bytes.size() < kMaxInlineRaw) {
    return state_->evaluate_script(channel_inline_raw_script(id_, bytes, index));
  }

  if (!state_->queue) return std::unexpected("the channel has no data queue");
  // movable points at the same object as body, so body must not be read after this move. Inline
  // sends return earlier and leave the caller's body untouched.
  const std::uint32_t data_id =
      movable ? state_->queue->store(std::move(*movable)) : state_->queue->store(body);
  return state_->evaluate_script(channel_fetch_script(id_, data_id, index));
}

InvokeResponse channel_fetch(const Headers& headers, ChannelDataQueue& queue) {
  const std::string* header = find_header(headers, kChannelIdHeader);
  // An absent header, other characters and an unparsable number all end as nullopt and share one
  // failure message.
  const auto id = header && is_visible_ascii(*header) ? parse_u32(*header) : std::nullopt;
  if (!id) return Failure{nlohmann::json("missing channel id header")};
  auto body = queue.take(*id);
  if (!body) return Failure{nlohmann::json("data not found")};
  if (auto* value = std::get_if<nlohmann::json>(&*body)) return JsonText{json_literal(*value)};
  return RawBytes{std::move(std::get<Bytes>(*body))};
}

}  // namespace quarnel::bridge
