// The page bridge in a real webview: pages from the fixture server invoke
// commands through `window.__BRIDGE_INTERNALS__` and report what they saw to
// the test's own `report` scheme.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "app/app.hpp"
#include "bridge/arguments.hpp"
#include "groups/shell/shell_group.hpp"
#include "harness.hpp"
#include "window/platform/platform.hpp"

namespace quarnel::app {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

using testing::fixture_url;
using testing::gtk;
using testing::refusal;
using testing::Reports;

// The title is more than a label: the click test finds its window by searching for exactly this
// name, so the two strings have to change together. A null caps goes on to fixture_context as it
// is.
context::Context bridge_context(const std::string& page,
                                std::shared_ptr<const context::CapabilitySet> caps = nullptr,
                                bool tls = false) {
  return testing::fixture_context(page, "Quarnel Bridge Test", false, std::move(caps), tls);
}

// The shipped front end is https; the transport's cases run over both.
class BridgeOver : public ::testing::TestWithParam<bool> {
 protected:
  // The parameter is false for plain http and true for https, as set where the suites are
  // instantiated.
  bool tls() const { return GetParam(); }
  // Has to be called before the builder runs. Over http it does nothing, so a test can call it
  // without asking which transport it is on.
  void trust(Builder& builder) const {
    if (tls()) builder.trust_certificate("127.0.0.1", testing::fixture_certificate());
  }
};

// The shell group is registered so that its command has a handler and the refusal can be told from
// a missing command.
TEST_P(BridgeOver, ShippedCapabilitySetRefusesEverythingButTheChannelFetch) {
  Builder builder;
  trust(builder);
  builder.group(std::make_unique<groups::ShellGroup>());
  Reports reports({"results"});
  reports.install(builder);
  // Copied out of the application during its run events, because the check against standard error
  // comes after run has returned.
  std::string invoke_key;
  builder.on_run_event([&](App& app, RunEvent&) { invoke_key = app.invoke_key(); });
  int script_messages = 0;
  // Filled in by setup and dereferenced by the message handler, so setup has to run before the
  // first message arrives.
  App* app = nullptr;
  builder.setup([&](App& a) {
    app = &a;
    return std::expected<void, Error>{};
  });
  // Counts the message and still passes it on, so a page that fell back would get its answers and
  // the fault would show in the count.
  builder.on_ipc_message([&](platform::WebviewId id, std::string text, std::string url) {
    ++script_messages;
    app->handle_script_message(id, std::move(text), std::move(url));
  });
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(builder.run(bridge_context("bridge.html", nullptr, tls()), gtk()), 0);
  const std::string stderr_text = ::testing::internal::GetCapturedStderr();

  const json& r = reports["results"];
  // The two wordings come from different checks: the plugin command is stopped by the access list
  // although its group is there, while greet has no handler at all.
  EXPECT_EQ(r["open"], refusal("Command plugin:shell|open not allowed by ACL"));
  EXPECT_EQ(r["greet"], refusal("Command greet not found"));
  EXPECT_EQ(r["listen"], refusal("Command plugin:event|listen not allowed by ACL"));
  // These refusals come from the channel fetch itself and not from the access list, which shows
  // that the command was let through: one request lacks the header, the other asks for data that
  // is not there.
  EXPECT_EQ(r["fetchNoHeader"], refusal("missing channel id header"));
  EXPECT_EQ(r["fetchMissing"], refusal("data not found"));
  EXPECT_EQ(r["invokeKept"], true);
  EXPECT_EQ(r["labels"], json({"main", "main"}));
  EXPECT_EQ(r["isBridge"], true);
  // The path is encoded as one component, slash included: "/a b.png" becomes "%2Fa%20b.png".
  EXPECT_EQ(r["convertFileSrc"], "asset://localhost/%2Fa%20b.png");
  EXPECT_EQ(r["options"], json({{"status", 200}, {"body", ""}}));
  EXPECT_EQ(r["get"], json({{"status", 405}, {"body", "only POST and OPTIONS are allowed"}}));
  // JSON has no undefined, so the frame reports the word as a string. Neither the internals nor
  // the flag exists there.
  EXPECT_EQ(r["frame"], json({{"internals", "undefined"}, {"isBridge", "undefined"}}));
  const auto missing = [](const std::string& path) {
    return json({{"status", 500}, {"type", "text/plain"}, {"body", "asset not found: " + path}});
  };
  EXPECT_EQ(r["own"], json({missing("index.html"), missing("index.html"), missing("about")}));
  // A request without the key header is answered with an error, unlike one with a wrong key, which
  // gets no answer.
  const json missing_key = {{"status", 500}, {"body", "missing Bridge-Invoke-Key header"}};
  EXPECT_EQ(r["bodies"], json({missing_key, missing_key, missing_key}));
  EXPECT_EQ(r["blobWithWrongKey"], "no answer");
  // A wrong key is never answered; the line on standard error names no key.
  EXPECT_EQ(r["wrongKey"], "no answer");
  EXPECT_THAT(stderr_text, HasSubstr("__BRIDGE_INVOKE_KEY__"));
  // Checked before the search below, since an empty key is contained in every text and would make
  // that search fail for the wrong reason.
  ASSERT_EQ(invoke_key.size(), 20u);
  EXPECT_THAT(stderr_text, ::testing::Not(HasSubstr(invoke_key)));
  EXPECT_THAT(stderr_text, ::testing::Not(HasSubstr("0000000000aaaaaaaaaa")));
  // Every answer came through the scheme: no fallback, no warning.
  EXPECT_EQ(r["warnings"], json::array());
  EXPECT_EQ(script_messages, 0);
}

// The first call is tried on the scheme, fails there and is sent again as a message; the second
// goes straight out as a message. That makes one scheme request and two messages for two calls.
TEST_P(BridgeOver, NetworkFailureOfTheSchemeFallsBackToScriptMessagesForTheLoad) {
  Builder builder;
  trust(builder);
  builder.group(std::make_unique<groups::ShellGroup>());
  Reports reports({"results"});
  reports.install(builder);
  int scheme_requests = 0;
  // An application scheme named `ipc` takes the place of the built-in one;
  // this one fails every request at the network level.
  builder.register_uri_scheme(
      "ipc", [&](platform::WebviewId, bridge::SchemeRequest, platform::SchemeResponder respond) {
        ++scheme_requests;
        respond({true});
      });
  std::vector<json> messages;
  App* app = nullptr;
  builder.setup([&](App& a) {
    app = &a;
    return std::expected<void, Error>{};
  });
  builder.on_ipc_message([&](platform::WebviewId id, std::string text, std::string url) {
    // Parsed before the next statement moves the text away.
    messages.push_back(json::parse(text));
    app->handle_script_message(id, std::move(text), std::move(url));
  });
  ASSERT_EQ(builder.run(bridge_context("fallback.html", nullptr, tls()), gtk()), 0);

  const json& r = reports["results"];
  EXPECT_EQ(r["first"], refusal("Command greet not found"));
  EXPECT_EQ(r["second"], refusal("Command plugin:shell|open not allowed by ACL"));
  EXPECT_EQ(scheme_requests, 1);  // only the first try; the page then keeps to messages
  // An assertion that ends the test, because the checks below index both messages.
  ASSERT_EQ(messages.size(), 2u);
  for (const auto& m : messages) EXPECT_EQ(m["options"]["customProtocolIpcBlocked"], true) << m.dump();
  EXPECT_EQ(messages[0]["cmd"], "greet");
  EXPECT_EQ(messages[1]["payload"], json({{"path", "https://example.com"}}));
}

// Two suites with one value each put the transport into the test name, Http or Https, where a
// single suite would show just an index.
INSTANTIATE_TEST_SUITE_P(Http, BridgeOver, ::testing::Values(false));
INSTANTIATE_TEST_SUITE_P(Https, BridgeOver, ::testing::Values(true));

TEST(Bridge, RealClickOnANewWindowLinkIsInterceptedAndRefused) {
  if (testing::on_wayland())
    GTEST_SKIP() << "on Wayland: the real click comes from xdotool through the X server, and a Wayland "
                    "compositor takes no input from other clients";
  Builder builder;
  builder.group(std::make_unique<groups::ShellGroup>());
  Reports reports({"rejection"});
  reports.install(builder);
  std::vector<std::string> windows;
  // The labels are taken on every report, before the name is looked at, so the list left at the
  // end is from the last report and would include a window opened by the click.
  reports.on_report([&](App& app, const std::string& name) {
    windows = app.window_labels();
    if (name != "ready") return;
    // A real pointer click through the X server, on the link's child element.
    std::thread([] {
      // The search waits for the window and std::system blocks until the command ends. On its own
      // thread it does not hold up the report callback. The coordinates are relative to the
      // window.
      const int rc = std::system(
          "wid=$(xdotool search --sync --onlyvisible --name '^Quarnel Bridge Test$' | head -1) && "
          "xdotool mousemove --window \"$wid\" 40 20 click 1");
      EXPECT_EQ(rc, 0);
    }).detach();
  });
  ASSERT_EQ(builder.run(bridge_context("link.html"), gtk()), 0);
  EXPECT_EQ(reports["rejection"]["reason"], "Command plugin:shell|open not allowed by ACL");
  // The address is still that of the link page, so the click did not navigate it either.
  EXPECT_EQ(reports["rejection"]["href"], fixture_url("link.html"));
  EXPECT_EQ(windows, std::vector<std::string>{"main"});
}

// A command group of the test's own, reached through a capability set of the
// test's own.
class TestGroup final : public CommandGroup {
 public:
  // For "late": the worker waits for this before it answers and sends.
  std::shared_ptr<std::promise<void>> app_ended = std::make_shared<std::promise<void>>();
  // Carries the result of the worker's last send to the test. Shared, because the detached worker
  // may outlive the group, and the test has to take its future before the group is moved into the
  // builder.
  std::shared_ptr<std::promise<std::expected<void, std::string>>> late_send =
      std::make_shared<std::promise<std::expected<void, std::string>>>();

  // The name is the middle part of the full command, as in "plugin:test|echo", so the keys in
  // test_capabilities depend on it.
  std::string_view name() const override { return "test"; }
  std::vector<std::string_view> commands() const override {
    return {"echo", "raw", "big", "channel", "remote", "late"};
  }
  // Keeps the queue that the channels made in handle are given.
  std::expected<void, std::string> initialize(GroupHost& host, const json&) override {
    queue_ = host.channel_queue();
    return {};
  }
  // Returns true for each command it knows, even when it rejects the call, and false for an
  // unknown name. The resolver is either used here or moved into a worker that answers later.
  bool handle(bridge::Invocation& inv) override {
    if (inv.command == "echo") {
      auto value = bridge::argument<json>("echo", inv.body, "value");
      // Two layers: a failed lookup and an empty optional both turn into null in the answer,
      // whereas a failed "value" rejects the call.
      auto map = bridge::optional_argument<json>("echo", inv.body, "map");
      if (!value)
        inv.resolver.reject(value.error());
      else
        inv.resolver.resolve(json{{"value", *value}, {"map", map ? map->value_or(nullptr) : nullptr}});
    } else if (inv.command == "raw") {
      // The pointer is null when the body is not raw bytes, and the answer is then an empty
      // buffer.
      auto* bytes = std::get_if<bridge::Bytes>(&inv.body);
      inv.resolver.resolve_raw(bytes ? *bytes : bridge::Bytes{});
    } else if (inv.command == "big") {
      // The numbers 0 to 4999 make 18890 digits, which with 4999 commas and two brackets is a text
      // of 23891 bytes.
      json list = json::array();
      for (int i = 0; i < 5000; ++i) list.push_back(i);
      inv.resolver.resolve(list);
    } else if (inv.command == "channel") {
      auto text = bridge::argument<std::string>("channel", inv.body, "onMessage");
      // An error from the argument is carried over into id, so the one check below covers a
      // missing argument and a malformed id.
      auto id = text ? bridge::parse_channel_id(*text) : std::unexpected(text.error());
      if (!id) {
        inv.resolver.reject(id.error());
        return true;
      }
      // Sent from a worker, as an asynchronous command would.
      std::thread([channel = bridge::Channel(*id, inv.evaluate, queue_),
                   resolver = std::move(inv.resolver)]() mutable {
        resolver.resolve("started");
        // The page sees the size of the JSON text, quotes included: 7 for "small" and 8194 for the
        // 8192 characters. The raw sizes lie on either side of 1024. The order of the sends fixes
        // the indexes 0 to 3.
        channel.send(json("small"));
        channel.send(json(std::string(8192, 'x')));
        channel.send(bridge::Bytes(1023, 7));
        channel.send(bridge::Bytes(1024, 9));
      }).detach();
    } else if (inv.command == "remote") {
      inv.resolver.resolve("remote ok");
    } else if (inv.command == "late") {
      auto text = bridge::argument<std::string>("late", inv.body, "onMessage");
      // A bad id falls back to 0 instead of rejecting, so the worker starts and fulfils its
      // promise in any case.
      auto id = bridge::parse_channel_id(text.value_or(""));
      // The worker owns all it uses and does not capture the group, which may be gone when it
      // wakes. A promise gives out its future once, so a page may invoke this command once per
      // group.
      std::thread([channel = bridge::Channel(id.value_or(0), inv.evaluate, queue_),
                   resolver = std::move(inv.resolver), ended = app_ended->get_future(),
                   sent = late_send]() mutable {
        ended.wait();
        resolver.resolve("too late");  // the scheme request's platform is gone
        // Set last, so once the test sees this value the late resolve has returned too.
        sent->set_value(channel.send(json("too late")));
      }).detach();
    } else {
      return false;
    }
    return true;
  }

 private:
  std::shared_ptr<bridge::ChannelDataQueue> queue_;
};

// Adds the test's grants to a copy of the shipped set.
std::shared_ptr<const context::CapabilitySet> test_capabilities() {
  auto caps = std::make_shared<context::CapabilitySet>(context::shipped_capabilities());
  // A default execution context stands for local pages. The two lists are window and webview
  // labels, in that order.
  const auto local = [](std::vector<std::string> windows, std::vector<std::string> webviews) {
    return context::ResolvedCommand{context::ExecutionContext{}, std::move(windows), std::move(webviews),
                                    std::nullopt};
  };
  // The grants below reach the same page in different ways: by a pattern for the window label, by
  // the webview label, by a wildcard and by the exact window label.
  caps->allowed["plugin:test|echo"] = {local({"ma*"}, {})};
  caps->allowed["plugin:test|raw"] = {local({}, {"main"})};
  caps->allowed["plugin:test|big"] = {local({"*"}, {})};
  caps->allowed["plugin:test|channel"] = {local({"main"}, {})};
  caps->allowed["plugin:test|late"] = {local({"main"}, {})};
  auto pattern = support::UrlPattern::create(std::string("http://localhost:*/*"));
  EXPECT_TRUE(pattern);
  // Bound to the address pattern, this grant does not hold for the local page, even though that
  // page is in "main" as well.
  caps->allowed["plugin:test|remote"] = {
      context::ResolvedCommand{context::ExecutionContext{*pattern}, {"main"}, {}, std::nullopt}};
  return caps;
}

TEST(Bridge, GrantedCommandsAnswerWithJsonRawBytesLargeResultsAndChannels) {
  Builder builder;
  builder.group(std::make_unique<TestGroup>());
  Reports reports({"local", "remote"});
  reports.install(builder);
  ASSERT_EQ(builder.run(bridge_context("caps.html", test_capabilities()), gtk()), 0);

  const json& r = reports["local"];
  EXPECT_EQ(r["echo"]["ok"], json({{"value", {{"a", 1}, {"list", {1, "two"}}}}, {"map", {{"k", "v"}}}}));
  EXPECT_EQ(r["raw"], json({{"bytes", {1, 2, 3, 250}}, {"isBuffer", true}}));
  EXPECT_EQ(r["big"], json({{"length", 5000}, {"last", 4999}}));
  EXPECT_EQ(r["channelAnswer"]["ok"], "started");
  // The worker sends no end by hand, yet the page gets one, numbered 4, right after the four
  // messages.
  EXPECT_EQ(r["channelEnd"], json({{"end", true}, {"index", 4}}));
  EXPECT_EQ(r["channel"], json::parse(R"([
    {"index": 0, "kind": "json", "size": 7},
    {"index": 1, "kind": "json", "size": 8194},
    {"index": 2, "kind": "raw", "size": 1023},
    {"index": 3, "kind": "raw", "size": 1024}])"));
  // A local page may not use the remote-only command...
  EXPECT_EQ(r["remoteOnly"], refusal("Command plugin:test|remote not allowed by ACL"));
  // ...and a remote page may not use the local-only one.
  const json& remote = reports["remote"];
  // The port is left out of the comparison, as the pattern in the capability set accepts any.
  EXPECT_THAT(remote["origin"].get<std::string>(), HasSubstr("http://localhost:"));
  EXPECT_EQ(remote["echo"], refusal("Command plugin:test|echo not allowed by ACL"));
  EXPECT_EQ(remote["remote"]["ok"], "remote ok");
  // The missing header is the complaint here, not the access list, so remote pages may call the
  // channel fetch too.
  EXPECT_EQ(remote["fetch"], refusal("missing channel id header"));
}

TEST(Bridge, CommandsAnsweringAfterTheApplicationEndedFailCleanly) {
  Builder builder;
  auto group = std::make_unique<TestGroup>();
  // Both handles are taken before the move below, after which the test no longer has the group.
  auto app_ended = group->app_ended;
  auto late_send = group->late_send->get_future();
  builder.group(std::move(group));
  Reports reports({"sent"});
  reports.install(builder);
  ASSERT_EQ(builder.run(bridge_context("late.html", test_capabilities()), gtk()), 0);

  // The application, its loop and its window shell are gone; the worker now
  // answers the invocation and sends on its channel.
  app_ended->set_value();
  // The wait is bounded so that a worker that never reports fails the test instead of blocking it
  // in get.
  ASSERT_EQ(late_send.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto sent = late_send.get();
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "the event loop has been closed");
}

}  // namespace
}  // namespace quarnel::app
