/*
 * Tests the path of a page's request from its key check to its answer. The dispatcher drops a
 * request with the wrong invoke key, splits the command into group and name, checks access and
 * then hands an invocation to a plugin or application handler. The fixture builds a dispatcher
 * from a capability set with use(), which has to run before call(). Each call returns an Outcome
 * that holds the answers and tells whether the responder was destroyed unused. Test plugins keep
 * the last invocation they saw, so a test can also show that a handler was not reached.
 */
#include "bridge/dispatcher.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace quarnel::bridge {
namespace {

using nlohmann::json;
using support::Url;

constexpr std::string_view kKey = "Hx&Xq0b:k!9=Sm2p.Ys4";
const char* const kFrontEnd = "https://app.quarnel.pro/";

// The text has to be a valid URL, because the parse result is dereferenced without a check.
Url url(std::string_view text) { return *Url::parse(text); }

// What one dispatch produced: the answers given, and whether the responder was
// destroyed without ever being called.
struct Outcome {
  std::vector<InvokeResponse> answers;
  bool dropped = false;

  std::string failure() const {
    // Anything but exactly one Failure gives a marker text instead of a crash, so a comparison
    // with the expected message fails readably. A second answer is caught this way too.
    if (answers.size() != 1 || !std::holds_alternative<Failure>(answers[0])) return "<not one failure>";
    const auto& value = std::get<Failure>(answers[0]).value;
    return value.is_string() ? value.get<std::string>() : "<not a string: " + value.dump() + ">";
  }
  std::string success() const {
    if (answers.size() != 1 || !std::holds_alternative<JsonText>(answers[0])) return "<not one success>";
    return std::get<JsonText>(answers[0]).text;
  }
};

// Tells apart a responder that was called from one dropped unanswered.
struct DropProbe {
  std::shared_ptr<Outcome> outcome;
  bool called = false;
  explicit DropProbe(std::shared_ptr<Outcome> o) : outcome(std::move(o)) {}
  // Moving empties the source's pointer, so the moved-from probe does not report a drop when it is
  // destroyed. Without this constructor the class would be copied, because a declared destructor
  // suppresses the implicit move, and the leftover temporaries would set dropped.
  DropProbe(DropProbe&& other) noexcept : outcome(std::move(other.outcome)), called(other.called) {}
  ~DropProbe() {
    // Runs with the responder's destruction. The flag stays false if an answer was given, or if
    // this probe was moved from.
    if (outcome && !called) outcome->dropped = true;
  }
};

Responder recording_responder(const std::shared_ptr<Outcome>& outcome) {
  return [probe = DropProbe(outcome)](InvokeResponse answer) mutable {
    probe.called = true;
    probe.outcome->answers.push_back(std::move(answer));
  };
}

// A plugin that knows a fixed list of commands, answers with its own view of
// the invocation, and keeps the last invocation it saw.
struct TestPlugin {
  std::vector<std::string> commands;
  // Shared between the plugin and its handlers, so a test reads here what a handler stored. It
  // also outlives a dispatcher that use() replaces.
  std::shared_ptr<std::optional<Invocation>> seen = std::make_shared<std::optional<Invocation>>();

  CommandHandler handler() const {
    // Captures copies and not the plugin itself, so the handler does not depend on the plugin
    // object staying alive.
    return [commands = commands, seen = seen](Invocation& invocation) {
      // Returning false without touching the resolver leaves the answer to the dispatcher, which
      // then reports the command as not found.
      if (std::ranges::find(commands, invocation.command) == commands.end()) return false;
      *seen = invocation;
      invocation.resolver.resolve(json{{"plugin", invocation.group}, {"command", invocation.command}});
      return true;
    };
  }
};

class DispatcherTest : public ::testing::Test {
 protected:
  // Builds a new dispatcher with the given rights and registers the fixture's plugins on it. Until
  // the first use() the pointer is null.
  void use(context::CapabilitySet set) {
    dispatcher = std::make_unique<Dispatcher>(
        std::string(kKey), std::make_shared<const context::CapabilitySet>(std::move(set)), url(kFrontEnd));
    for (const auto& [name, plugin] : plugins) dispatcher->register_group(name, plugin.handler());
  }

  // The defaults describe an accepted request from the local front end in window main, so a test
  // passes only what it wants to differ. The result is a copy made as soon as dispatch returns; an
  // answer given later would not be in it.
  Outcome call(std::string command, std::string_view origin = "https://app.quarnel.pro",
               std::string key = std::string(kKey), std::optional<std::string> window = "main") {
    auto outcome = std::make_shared<Outcome>();
    InvocationRequest request{.command = std::move(command),
                              .callback = 1,
                              .error = 2,
                              .origin = url(origin),
                              .body = json::object(),
                              .headers = {{"Bridge-Channel-Id", "7"}},
                              .invoke_key = std::move(key)};
    // The webview label is fixed while the window label is looked up through a function and may be
    // missing, which is how a closed window is simulated.
    const WebviewContext webview{
        .webview_label = "main", .window_label = [window] { return window; }, .evaluate = nullptr};
    dispatcher->dispatch(webview, std::move(request), recording_responder(outcome));
    return *outcome;
  }

  std::map<std::string, TestPlugin> plugins = {
      {"shell", {{"open"}}},
      {"event", {{"listen"}}},
      {"window", {{"start_dragging"}}},
      {"__BRIDGE_CHANNEL__", {{"fetch"}}},
      {"test", {{"echo", "b", ""}}},
  };
  std::unique_ptr<Dispatcher> dispatcher;
};

TEST(CommandKey, Split) {
  struct Case {
    std::string_view key;
    bool in_group;
    std::string_view group, command;
  };
  // The prefix is matched with its case, so Plugin:x|y is one whole application command. Inside a
  // group, the text up to the first bar is the group and the next piece is the command; a third
  // piece is discarded, and a missing bar gives an empty command.
  const Case cases[] = {
      {"plugin:shell|open", true, "shell", "open"},
      {"plugin:shell", true, "shell", ""},
      {"plugin:a|b|c", true, "a", "b"},
      {"plugin:|x", true, "", "x"},
      {"plugin:a|", true, "a", ""},
      {"Plugin:x|y", false, "", "Plugin:x|y"},
      {"plugin", false, "", "plugin"},
      {"greet", false, "", "greet"},
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const auto key = split_command_key(c.key);
    EXPECT_EQ(key.in_group, c.in_group);
    EXPECT_EQ(key.group, c.group);
    EXPECT_EQ(key.command, c.command);
  }
}

TEST(Classify, LocalAndRemoteOrigins) {
  // Classifying an origin needs no capabilities, hence the null set. The extra scheme custom
  // counts as local whatever its host or path.
  const Dispatcher dispatcher("k", nullptr, url(kFrontEnd), {"custom"});
  const Dispatcher no_front_end("k", nullptr, url("bridge://localhost"));
  // An explicit port 443 equals the https default and stays local. For the bridge scheme the port
  // makes no difference.
  const std::pair<const Dispatcher*, std::string_view> local[] = {
      {&dispatcher, "https://app.quarnel.pro"},
      {&dispatcher, "https://app.quarnel.pro/deep/path?q=1#h"},
      {&dispatcher, "https://app.quarnel.pro:443"},
      {&dispatcher, "bridge://localhost"},
      {&dispatcher, "bridge://localhost:8080/index.html"},
      {&dispatcher, "custom://anything/at/all"},
      {&no_front_end, "bridge://localhost/"},
  };
  // Each origin differs in one part that counts, such as port, scheme or host. The front end's
  // name in a path, or localhost as the start of a longer host, does not make an origin local.
  const std::pair<const Dispatcher*, std::string_view> remote[] = {
      {&dispatcher, "https://app.quarnel.pro:8443"}, {&dispatcher, "http://app.quarnel.pro"},
      {&dispatcher, "https://other.quarnel.pro"},    {&dispatcher, "https://evil.test/app.quarnel.pro"},
      {&dispatcher, "bridge://localhost.evil.test"}, {&no_front_end, "http://localhost"},
      {&no_front_end, "https://app.quarnel.pro"},
  };
  for (const auto& [d, origin] : local) EXPECT_TRUE(d->classify(url(origin)).local) << origin;
  for (const auto& [d, origin] : remote) {
    const auto result = d->classify(url(origin));
    EXPECT_FALSE(result.local) << origin;
    EXPECT_EQ(result.url, url(origin));
  }
}

TEST_F(DispatcherTest, ShippedSetRefusesEveryPluginCommand) {
  use(context::shipped_capabilities());
  for (const std::string_view origin :
       {"https://app.quarnel.pro", "bridge://localhost", "https://evil.test"}) {
    for (const std::string key : {"plugin:shell|open", "plugin:event|listen", "plugin:window|start_dragging",
                                  "plugin:shell", "plugin:nosuch|x"}) {
      SCOPED_TRACE(::testing::Message() << key << " from " << origin);
      // Access is checked before the plugin is looked up, so the unregistered group nosuch gets
      // the same message as a registered one.
      EXPECT_EQ(call(key, origin).failure(), "Command " + key + " not allowed by ACL");
    }
  }
  for (const auto& [name, plugin] : plugins) EXPECT_FALSE(plugin.seen->has_value()) << name;
}

TEST_F(DispatcherTest, ShippedSetAnswersApplicationCommandsNotFound) {
  use(context::shipped_capabilities());
  // With this set, application commands pass without an access check. No application handler is
  // registered, so the answer is not found and not a refusal.
  EXPECT_EQ(call("greet").failure(), "Command greet not found");
  EXPECT_EQ(call("Plugin:shell|open").failure(), "Command Plugin:shell|open not found");
  // The two spaces are right: the empty command name stands between them.
  EXPECT_EQ(call("").failure(), "Command  not found");
}

TEST_F(DispatcherTest, ChannelFetchIsNeverChecked) {
  use(context::shipped_capabilities());
  for (const std::string_view origin : {"https://app.quarnel.pro", "https://evil.test"}) {
    SCOPED_TRACE(origin);
    *plugins["__BRIDGE_CHANNEL__"].seen = std::nullopt;
    EXPECT_EQ(json::parse(call("plugin:__BRIDGE_CHANNEL__|fetch", origin).success()),
              (json{{"plugin", "__BRIDGE_CHANNEL__"}, {"command", "fetch"}}));
    // The slot is cleared at the start of each pass, so this value comes from the current origin.
    const auto& seen = *plugins["__BRIDGE_CHANNEL__"].seen;
    ASSERT_TRUE(seen.has_value());
    // An absent list tells the handler that no check was made, which differs from a list of
    // matched entries.
    EXPECT_FALSE(seen->acl.has_value());
    EXPECT_EQ(*find_header(seen->headers, "bridge-channel-id"), "7");
  }
  // Only that exact key escapes the check.
  EXPECT_EQ(call("plugin:__BRIDGE_CHANNEL__|fetch|x").failure(),
            "Command plugin:__BRIDGE_CHANNEL__|fetch|x not allowed by ACL");
}

context::ResolvedCommand main_window_entry(std::uint64_t scope) {
  // The pattern ma* matches the window main. The scope id is the mark by which a test recognises
  // the entry later.
  return {.context = {}, .windows = {"ma*"}, .webviews = {}, .scope_id = scope};
}

TEST_F(DispatcherTest, AllowedCommandReachesItsHandlerWithTheMatchedEntries) {
  // Grants are looked up by the full key. Keys with an unknown plugin or command are granted as
  // well, because only then does the request get past the access check to the later errors.
  context::CapabilitySet set;
  for (const auto key :
       {"plugin:test|echo", "plugin:test|b|c", "plugin:nosuch|x", "plugin:shell|nosuch", "plugin:test"})
    set.allowed[key] = {main_window_entry(5)};
  use(std::move(set));

  EXPECT_EQ(json::parse(call("plugin:test|echo").success()), (json{{"plugin", "test"}, {"command", "echo"}}));
  const auto& seen = *plugins["test"].seen;
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->webview_label, "main");
  EXPECT_EQ(seen->window_label, "main");
  EXPECT_EQ(seen->body, Body(json::object()));
  EXPECT_EQ(seen->resolver.callback(), 1u);
  EXPECT_EQ(seen->resolver.error(), 2u);
  ASSERT_TRUE(seen->acl.has_value());
  ASSERT_EQ(seen->acl->size(), 1u);
  EXPECT_EQ(seen->acl->front().scope_id, 5u);

  // The full key is what was granted; the handler sees only the second piece.
  EXPECT_EQ(json::parse(call("plugin:test|b|c").success())["command"], "b");
  EXPECT_EQ(json::parse(call("plugin:test").success())["command"], "");
  // Granted but not registered gives this message, while the same key without a grant was refused
  // in the test above.
  EXPECT_EQ(call("plugin:nosuch|x").failure(), "plugin nosuch not found");
  // The message names only the command piece, here nosuch, while refusals quote the full key.
  EXPECT_EQ(call("plugin:shell|nosuch").failure(), "Command nosuch not found");
  // The entry is local and for windows "ma*" only.
  EXPECT_EQ(call("plugin:test|echo", "https://evil.test").failure(),
            "Command plugin:test|echo not allowed by ACL");
  // Only the window label changes to other; the webview label stays main and does not help an
  // entry that lists windows.
  EXPECT_EQ(call("plugin:test|echo", kFrontEnd, std::string(kKey), "other").failure(),
            "Command plugin:test|echo not allowed by ACL");
  // A webview whose window is gone has no window label for "ma*" to match.
  EXPECT_EQ(call("plugin:test|echo", kFrontEnd, std::string(kKey), std::nullopt).failure(),
            "Command plugin:test|echo not allowed by ACL");
}

TEST_F(DispatcherTest, DenyEntryWinsOverAMatchingAllowEntry) {
  context::CapabilitySet set;
  set.allowed["plugin:test|echo"] = {main_window_entry(1)};
  // This entry has no window or webview patterns and still applies to the call from window main,
  // so the matching allow entry does not count.
  set.denied["plugin:test|echo"] = {{.context = {}, .windows = {}, .webviews = {}, .scope_id = {}}};
  use(std::move(set));
  EXPECT_EQ(call("plugin:test|echo").failure(), "Command plugin:test|echo not allowed by ACL");
}

TEST_F(DispatcherTest, ApplicationCommandsAreCheckedOnlyWithAnAppManifest) {
  context::CapabilitySet set;
  // With this flag set, application commands need a grant just like plugin commands.
  set.app_manifest_present = true;
  set.allowed["greet"] = {main_window_entry(1)};
  use(std::move(set));
  std::optional<Invocation> seen;
  dispatcher->set_app_handler([&](Invocation& invocation) {
    if (invocation.command != "greet") return false;
    seen = invocation;
    invocation.resolver.resolve("hello");
    return true;
  });
  // Answers are kept as JSON text, so the string arrives with its quotes.
  EXPECT_EQ(call("greet").success(), "\"hello\"");
  ASSERT_TRUE(seen && seen->acl);
  EXPECT_TRUE(seen->group.empty());
  // The handler would have returned false and led to a not found message; the refusal shows that
  // it was not asked.
  EXPECT_EQ(call("wave").failure(), "Command wave not allowed by ACL");
}

TEST_F(DispatcherTest, KeyMismatchDropsTheResponderAndLogsNoKey) {
  use(context::shipped_capabilities());
  std::string wrong(kKey);
  wrong.back() = 'X';
  // The wrong keys are one with its last character changed, an empty one, and the right one with a
  // character added. A comparison of only the common prefix would let some of them through.
  for (const std::string& key : {wrong, std::string{}, std::string(kKey) + "!"}) {
    SCOPED_TRACE(key);
    ::testing::internal::CaptureStderr();
    // This command skips the access check, so the key is the only reason left for it to fail.
    const auto outcome = call("plugin:__BRIDGE_CHANNEL__|fetch", kFrontEnd, key);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(outcome.answers.empty());
    EXPECT_TRUE(outcome.dropped);
    EXPECT_NE(log.find("__BRIDGE_INVOKE_KEY__"), std::string::npos) << log;
    EXPECT_EQ(std::ranges::count(log, '\n'), 1) << log;
    // Looks for just the first eight characters, so a shortened print of the expected key is
    // caught as well.
    EXPECT_EQ(log.find(kKey.substr(0, 8)), std::string::npos) << log;
    // Searching for an empty string succeeds at position 0, so the check would fail for the empty
    // key.
    if (!key.empty()) {
      EXPECT_EQ(log.find(key), std::string::npos) << log;
    }
  }
  EXPECT_FALSE(plugins["__BRIDGE_CHANNEL__"].seen->has_value());
}

TEST_F(DispatcherTest, HandlersRunWithoutLocksAndMayAnswerLaterFromAnotherThread) {
  use(context::shipped_capabilities());
  std::thread worker;
  std::string nested;
  dispatcher->set_app_handler([&](Invocation& invocation) {
    if (invocation.command != "slow") return false;
    // Re-entering the dispatcher would deadlock if a lock were still held.
    nested = call("greet-nested").failure();
    // Takes a copy of the resolver, because the invocation is only a reference that may be gone
    // when the thread runs.
    worker = std::thread([resolver = invocation.resolver]() mutable {
      resolver.resolve(1);
      resolver.reject("second answer is ignored");
    });
    return true;
  });
  // Dispatches by hand instead of through call(), whose copy of the outcome could be made before
  // the worker answers.
  auto outcome = std::make_shared<Outcome>();
  const WebviewContext webview{
      .webview_label = "main", .window_label = [] { return "main"; }, .evaluate = {}};
  dispatcher->dispatch(webview,
                       {.command = "slow",
                        .callback = 1,
                        .error = 2,
                        .origin = url(kFrontEnd),
                        .body = json{},
                        .headers = {},
                        .invoke_key = std::string(kKey)},
                       recording_responder(outcome));
  // The outcome has no lock, so it may be read only after the worker has finished. The join also
  // keeps the thread from outliving the locals.
  worker.join();
  EXPECT_EQ(nested, "Command greet-nested not found");
  // success() demands exactly one answer, so this also proves that the later reject added nothing.
  EXPECT_EQ(outcome->success(), "1");
}

}  // namespace
}  // namespace quarnel::bridge
