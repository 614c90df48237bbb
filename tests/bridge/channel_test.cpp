/*
 * Tests the channel that streams messages to a page by evaluating scripts, and the queue that
 * holds bodies too large to put in a script. A send either writes the message into a callback
 * script or stores it and evaluates a script that fetches it by id. Messages carry a running
 * index, and an end script follows once the last holder of the channel is destroyed. For that
 * reason many tests put the channel in an inner block and look at the end script after it. Data
 * ids come from one process-wide counter, so expected ids are worked out at run time.
 */
#include "bridge/channel.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge/js_escape.hpp"
#include "bridge/result_script.hpp"
#include "script_text.hpp"

namespace quarnel::bridge {
namespace {

using testing::run_callback;
using testing::same_text;

using nlohmann::json;

constexpr CallbackId kChannelId = 1234567;

// Records evaluated scripts; can be told to fail.
struct Recorder {
  std::vector<std::string> scripts;
  std::optional<std::string> failure;

  // The returned function keeps a pointer to this recorder, so the recorder has to outlive the
  // channel, whose destruction still evaluates the end script. A script is recorded before the
  // failure is returned, so failed evaluations show up in the list as well.
  ScriptEvaluator evaluator() {
    return [this](std::string script) -> std::expected<void, std::string> {
      scripts.push_back(std::move(script));
      if (failure) return std::unexpected(*failure);
      return {};
    };
  }
};

// Builds the exact script expected for a stored message. The two ids differ in role: data_id goes
// in the header and finds the stored body, while id names the page callback that receives the
// response together with its index.
std::string fetch(CallbackId id, std::uint32_t data_id, std::uint64_t index) {
  return "window.__BRIDGE_INTERNALS__.invoke('plugin:__BRIDGE_CHANNEL__|fetch', null, { headers: { "
         "'Bridge-Channel-Id': '" +
         std::to_string(data_id) + "' } }).then((response) => window.__BRIDGE_INTERNALS__.runCallback(" +
         std::to_string(id) + ", { message: response, index: " + std::to_string(index) +
         " })).catch(console.error)";
}

// A JSON string value whose text is exactly `size` bytes.
json json_of_size(std::size_t size) { return json(std::string(size - 2, 'j')); }

// The data id the next store will use (the counter is process-wide).
std::uint32_t next_data_id(ChannelDataQueue& queue) {
  // Storing and taking an empty body leaves the queue as it was but uses up one id. The result
  // holds only until something else stores, so it has to be asked for right before the send it
  // predicts.
  const std::uint32_t id = queue.store(Bytes{});
  queue.take(id);
  return id + 1;
}

TEST(ParseChannelId, Table) {
  // The id has to fit 32 bits, so 4294967295 passes and 4294967296 does not. One leading plus is
  // accepted, a minus or a second plus is not, and nothing may come before the prefix or after the
  // digits. Rows with an empty id expect an error.
  const struct {
    std::string_view input;
    std::optional<CallbackId> id;
  } cases[] = {
      {"__CHANNEL__:1234567", 1234567},
      {"__CHANNEL__:+7", 7},
      {"__CHANNEL__:0", 0},
      {"__CHANNEL__:4294967295", 4294967295u},
      {"__CHANNEL__:4294967296", {}},
      {"__CHANNEL__:-7", {}},
      {"__CHANNEL__:+", {}},
      {"__CHANNEL__:", {}},
      {"__CHANNEL__:++7", {}},
      {"__CHANNEL__:7x", {}},
      {"__channel__:7", {}},
      {"1234567", {}},
      {"", {}},
      {" __CHANNEL__:7", {}},
  };
  for (const auto& c : cases) {
    const auto id = parse_channel_id(c.input);
    if (c.id) {
      ASSERT_TRUE(id) << c.input;
      EXPECT_EQ(*id, *c.id) << c.input;
    } else {
      ASSERT_FALSE(id) << c.input;
      EXPECT_EQ(id.error(), "invalid channel value `" + std::string(c.input) +
                                "`, expected a string in the `__CHANNEL__:ID` format");
    }
  }
}

TEST(Channel, InlineAndFetchedBoundaries) {
  auto queue = std::make_shared<ChannelDataQueue>();
  Recorder recorder;
  {
    Channel channel(kChannelId, recorder.evaluator(), queue);
    EXPECT_EQ(channel.id(), kChannelId);

    // JSON is inlined up to 8191 bytes of text and fetched from 8192. json_of_size counts the two
    // quotes, so this value holds 8189 letters.
    const json inline_json = json_of_size(8191);
    ASSERT_TRUE(channel.send(inline_json));
    const json fetched_json = json_of_size(8192);
    const std::uint32_t json_id = next_data_id(*queue);
    ASSERT_TRUE(channel.send(fetched_json));

    // Raw bytes switch over much earlier, at 1024, and the limit is on the byte count, not on the
    // longer array text written into the script.
    const Bytes inline_raw(1023, 9);
    ASSERT_TRUE(channel.send(inline_raw));
    const Bytes fetched_raw(1024, 8);
    const std::uint32_t raw_id = next_data_id(*queue);
    ASSERT_TRUE(channel.send(fetched_raw));

    ASSERT_EQ(recorder.scripts.size(), 4u);
    EXPECT_TRUE(same_text(recorder.scripts[0],
                          run_callback(kChannelId, "{ message: " + inline_json.dump() + ", index: 0 }")));
    // The index counts inline and fetched messages together, so the page can put them back in
    // order even if a fetch finishes late.
    EXPECT_EQ(recorder.scripts[1], fetch(kChannelId, json_id, 1));
    EXPECT_TRUE(same_text(recorder.scripts[2], run_callback(kChannelId, "{ message: new Uint8Array(" +
                                                                            bytes_json_array(inline_raw) +
                                                                            ").buffer, index: 2 }")));
    EXPECT_EQ(recorder.scripts[3], fetch(kChannelId, raw_id, 3));

    // The page's fetches get the bodies as stored.
    const auto json_answer = channel_fetch({{"Bridge-Channel-Id", std::to_string(json_id)}}, *queue);
    ASSERT_TRUE(std::holds_alternative<JsonText>(json_answer));
    EXPECT_TRUE(same_text(std::get<JsonText>(json_answer).text, fetched_json.dump()));
    // The header name is matched without regard to case, and the id may carry a leading plus, as
    // in a channel value.
    const auto raw_answer = channel_fetch({{"bridge-channel-id", "+" + std::to_string(raw_id)}}, *queue);
    ASSERT_TRUE(std::holds_alternative<RawBytes>(raw_answer));
    EXPECT_TRUE(std::get<RawBytes>(raw_answer).bytes == fetched_raw);
  }
  // Leaving the block destroyed the only channel, which adds one script. Its end message takes the
  // next free index, 4 after messages 0 to 3.
  ASSERT_EQ(recorder.scripts.size(), 5u);
  EXPECT_EQ(recorder.scripts[4], run_callback(kChannelId, "{ end: true, index: 4 }"));
}

TEST(Channel, SmallMessagesFormatting) {
  auto queue = std::make_shared<ChannelDataQueue>();
  Recorder recorder;
  {
    Channel channel(5, recorder.evaluator(), queue);
    ASSERT_TRUE(channel.send(json{{"a", "it's"}}));
    ASSERT_TRUE(channel.send(Bytes{1, 2, 3}));
    // An empty body is still a message: it gets its own script and uses up index 2.
    ASSERT_TRUE(channel.send(Bytes{}));
  }
  EXPECT_EQ(
      recorder.scripts,
      (std::vector<std::string>{
          R"(window.__BRIDGE_INTERNALS__.runCallback(5, { message: {"a":"it's"}, index: 0 }))",
          "window.__BRIDGE_INTERNALS__.runCallback(5, { message: new Uint8Array([1,2,3]).buffer, index: 1 })",
          "window.__BRIDGE_INTERNALS__.runCallback(5, { message: new Uint8Array([]).buffer, index: 2 })",
          "window.__BRIDGE_INTERNALS__.runCallback(5, { end: true, index: 3 })",
      }));
}

TEST(Channel, ProtoKeysGoThroughJsonParse) {
  // Inline, a second "__proto__" key would be a syntax error and lose the message.
  EXPECT_EQ(
      channel_inline_json_script(5, R"({"__proto__":1,"__proto__":2})", 0),
      R"(window.__BRIDGE_INTERNALS__.runCallback(5, { message: JSON.parse('{"__proto__":1,"__proto__":2}'), index: 0 }))");
}

TEST(Channel, EndsWithZeroWhenNothingWasSent) {
  // The channel dies at the closing brace without a send, so the end message itself gets index 0.
  Recorder recorder;
  { Channel channel(9, recorder.evaluator(), std::make_shared<ChannelDataQueue>()); }
  EXPECT_EQ(recorder.scripts,
            std::vector<std::string>{"window.__BRIDGE_INTERNALS__.runCallback(9, { end: true, index: 0 })"});
}

TEST(Channel, CopiesShareTheCounterAndEndOnce) {
  Recorder recorder;
  // Held in an optional so that reset() can destroy the original at a chosen point, after the
  // copies are gone.
  std::optional<Channel> original(std::in_place, 11, recorder.evaluator(),
                                  std::make_shared<ChannelDataQueue>());
  {
    Channel copy = *original;
    ASSERT_TRUE(original->send(json(1)));
    ASSERT_TRUE(copy.send(json(2)));
    // After the move, copy is an emptied object that is destroyed along with moved. Neither
    // destructor may send an end, which the count of three scripts below confirms.
    Channel moved = std::move(copy);
    ASSERT_TRUE(moved.send(json(3)));
  }
  // Copies are gone but the original still holds the channel: no end yet.
  EXPECT_EQ(recorder.scripts.size(), 3u);
  original.reset();
  EXPECT_EQ(recorder.scripts, (std::vector<std::string>{
                                  run_callback(11, "{ message: 1, index: 0 }"),
                                  run_callback(11, "{ message: 2, index: 1 }"),
                                  run_callback(11, "{ message: 3, index: 2 }"),
                                  run_callback(11, "{ end: true, index: 3 }"),
                              }));
}

TEST(Channel, EvaluationFailureIsReturned) {
  auto queue = std::make_shared<ChannelDataQueue>();
  Recorder recorder;
  recorder.failure = "webview gone";
  Channel channel(3, recorder.evaluator(), queue);
  const auto sent = channel.send(json("x"));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "webview gone");
  // 2048 bytes is above the inline limit, so this failure comes from evaluating the fetch script.
  // Both ways of sending hand the evaluator's error back unchanged.
  const auto large = channel.send(Bytes(2048, 0));
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error(), "webview gone");
}

TEST(Channel, ConcurrentSendsNumberEachMessageOnce) {
  std::mutex mutex;
  std::vector<std::string> scripts;
  const ScriptEvaluator evaluate = [&](std::string script) -> std::expected<void, std::string> {
    // Senders on four threads call this function, so the vector needs its own lock.
    const std::lock_guard lock(mutex);
    scripts.push_back(std::move(script));
    return {};
  };
  {
    Channel channel(1, evaluate, std::make_shared<ChannelDataQueue>());
    std::vector<std::thread> threads;
    // Each thread owns a copy of the channel, so all four draw from one shared counter: 4 times 50
    // messages use the indexes 0 to 199. The outer channel lives until after the joins, which
    // keeps the end script last.
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([channel]() mutable {
        for (int i = 0; i < 50; ++i) ASSERT_TRUE(channel.send(json(i)));
      });
    for (auto& thread : threads) thread.join();
  }
  ASSERT_EQ(scripts.size(), 201u);
  // Scripts may arrive in any order, so only the set of indexes is checked. With 200 scripts, each
  // index below 200 and none seen twice, every index must have occurred.
  std::vector<bool> seen(200, false);
  for (std::size_t i = 0; i < 200; ++i) {
    const auto at = scripts[i].find("index: ");
    ASSERT_NE(at, std::string::npos);
    // Skips the seven characters of the label; stoul then stops at the first character after the
    // digits.
    const auto index = std::stoul(scripts[i].substr(at + 7));
    ASSERT_LT(index, 200u);
    EXPECT_FALSE(seen[index]);
    seen[index] = true;
  }
  EXPECT_EQ(scripts.back(), run_callback(1, "{ end: true, index: 200 }"));
}

TEST(ChannelDataQueue, IdsIncreaseAcrossQueuesAndTakeRemoves) {
  ChannelDataQueue a;
  ChannelDataQueue b;
  const auto first = a.store(json("one"));
  const auto second = b.store(Bytes{1});
  EXPECT_EQ(second, first + 1);  // one process-wide counter
  // The id counter is shared but the stored bodies are not: an id from one queue finds nothing in
  // the other, and the failed take leaves the body where it is.
  EXPECT_EQ(a.take(second), std::nullopt);
  EXPECT_EQ(b.take(second), std::optional<Body>(Bytes{1}));
  EXPECT_EQ(b.take(second), std::nullopt);
  EXPECT_EQ(a.take(first), std::optional<Body>(json("one")));
}

TEST(ChannelFetch, Failures) {
  ChannelDataQueue queue;
  // The id is real, so the rows that use it under another header name or with a control character
  // appended fail because of the header, not because the data is missing.
  const auto id = queue.store(json{{"k", "v"}});

  const auto missing = json("missing channel id header");
  const struct {
    std::string name;
    Headers headers;
  } cases[] = {
      {"absent", {}},
      {"other header", {{"Bridge-Channel", std::to_string(id)}}},
      {"empty", {{"Bridge-Channel-Id", ""}}},
      {"not a number", {{"Bridge-Channel-Id", "abc"}}},
      {"negative", {{"Bridge-Channel-Id", "-1"}}},
      {"overflow", {{"Bridge-Channel-Id", "4294967296"}}},
      {"not visible ascii", {{"Bridge-Channel-Id", std::to_string(id) + "\x01"}}},
  };
  for (const auto& c : cases) {
    const auto answer = channel_fetch(c.headers, queue);
    ASSERT_TRUE(std::holds_alternative<Failure>(answer)) << c.name;
    EXPECT_EQ(std::get<Failure>(answer).value, missing) << c.name;
  }

  // Fetching the same id twice: the second fails.
  const Headers headers{{"Bridge-Channel-Id", std::to_string(id)}};
  // The refused requests above must not have used up the body, or this first fetch would already
  // fail.
  const auto first = channel_fetch(headers, queue);
  ASSERT_TRUE(std::holds_alternative<JsonText>(first));
  EXPECT_EQ(std::get<JsonText>(first).text, R"({"k":"v"})");
  const auto second = channel_fetch(headers, queue);
  ASSERT_TRUE(std::holds_alternative<Failure>(second));
  EXPECT_EQ(std::get<Failure>(second).value, json("data not found"));
}

}  // namespace
}  // namespace quarnel::bridge
