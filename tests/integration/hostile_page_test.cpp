// A front end that attacks the bridge, in a real webview: bodies the engine
// cannot hand over, wrapped built-ins, a thrown-away `window.webkit`, and a
// cross-origin frame forging script messages. The program must keep running,
// answer as specified, and never let page code see the invoke key.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "groups/shell/shell_group.hpp"
#include "harness.hpp"
#include "support/panic.hpp"

namespace quarnel::app {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using testing::fixture_other_url;
using testing::fixture_url;
using testing::gtk;
using testing::messages_until_end;
using testing::refusal;
using testing::Reports;

context::Context hostile_context(const std::string& page) {
  return testing::fixture_context(page, "Quarnel Hostile Test");
}

std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// What the page's wrappers were handed must hold neither the key nor the
// header or member that carries it; and the wrappers must have been working.
void expect_key_unseen(const json& seen, const std::string& key) {
  ASSERT_TRUE(seen.is_array());
  const std::string all = lower(seen.dump());
  EXPECT_THAT(all, HasSubstr("probe")) << "the wrappers recorded nothing";
  EXPECT_THAT(all, ::testing::Not(HasSubstr(lower(key))));
  EXPECT_THAT(all, ::testing::Not(HasSubstr("bridge-invoke-key")));
  EXPECT_THAT(all, ::testing::Not(HasSubstr("__bridge_invoke_key__")));
}

TEST(HostilePage, BodiesOfEveryKindAreAnsweredOrDroppedAndTheProgramKeepsRunning) {
  Builder builder;
  builder.group(std::make_unique<groups::ShellGroup>());
  Reports reports({"bodies", "wrapped"});
  reports.install(builder);
  std::string key;
  builder.on_run_event([&](App& app, RunEvent&) { key = app.invoke_key(); });
  ASSERT_EQ(builder.run(hostile_context("hostile.html"), gtk()), 0);

  // Without the key a request fails its header checks; with a key of the right
  // shape it is answered on its content type, or dropped (never read) when its
  // body would be read. Stream uploads are refused by the engine itself.
  const std::string missing_key = "500 missing Bridge-Invoke-Key header";
  struct Row {
    std::string name;
    std::string answer;  // "<status> <body prefix>", "no answer" or "failed: <error>"
  };
  const std::vector<Row> rows = {
      {"blob/noKey", missing_key},
      {"blob/keyShaped", "no answer"},
      {"typedBlob/noKey", missing_key},
      {"typedBlob/keyShaped", "no answer"},
      {"formData/noKey", missing_key},
      {"formData/keyShaped", "500 content type multipart/form-data;boundary="},
      {"urlSearchParams/noKey", missing_key},
      {"urlSearchParams/keyShaped",
       "500 content type application/x-www-form-urlencoded;charset=UTF-8 is not"},
      {"readableStream/noKey", "failed: NotSupportedError"},
      {"readableStream/keyShaped", "failed: NotSupportedError"},
      {"arrayBuffer/noKey", missing_key},
      {"arrayBuffer/keyShaped", "no answer"},
  };
  const json& bodies = reports["bodies"];
  EXPECT_EQ(bodies.size(), rows.size());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(bodies.contains(row.name));
    const json& answer = bodies[row.name]["answer"];
    const std::string text = answer.is_object() ? std::to_string(answer["status"].get<int>()) + " " +
                                                      answer["body"].get<std::string>()
                                                : answer.get<std::string>();
    EXPECT_THAT(text, StartsWith(row.answer));
    EXPECT_EQ(bodies[row.name]["alive"], refusal("Command greet not found"));
  }

  // Wrapped fetch, Headers, JSON and friends: invocations still answer, and
  // not one wrapper saw the key.
  const json& wrapped = reports["wrapped"];
  EXPECT_EQ(wrapped["refused"], refusal("Command plugin:shell|open not allowed by ACL"));
  EXPECT_EQ(wrapped["raw"], refusal("Command plugin:shell|open not allowed by ACL"));
  EXPECT_EQ(wrapped["withHeaders"], refusal("Command greet not found"));
  ASSERT_EQ(key.size(), 20u);
  expect_key_unseen(wrapped["seen"], key);
}

TEST(HostilePage, FallbackSurvivesWrappedBuiltinsAndAThrownAwayWebkitObject) {
  Builder builder;
  builder.group(std::make_unique<groups::ShellGroup>());
  Reports reports({"results"});
  reports.install(builder);
  // An application scheme named `ipc` takes the place of the built-in one and
  // fails every request at the network level: the transport's real failure.
  builder.register_uri_scheme("ipc", [](platform::WebviewId, bridge::SchemeRequest,
                                        platform::SchemeResponder respond) { respond({true}); });
  App* app = nullptr;
  std::string key;
  builder.setup([&](App& a) {
    app = &a;
    key = a.invoke_key();
    return std::expected<void, Error>{};
  });
  std::vector<json> messages;
  builder.on_ipc_message([&](platform::WebviewId id, std::string text, std::string url) {
    messages.push_back(json::parse(text));
    app->handle_script_message(id, std::move(text), std::move(url));
  });
  ASSERT_EQ(builder.run(hostile_context("hostile-fallback.html"), gtk()), 0);

  const json& r = reports["results"];
  EXPECT_EQ(r["webkit"], "{}");
  EXPECT_EQ(r["first"], refusal("Command greet not found"));
  EXPECT_EQ(r["second"], refusal("Command plugin:shell|open not allowed by ACL"));
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0]["payload"], json({{"a", 1}}));
  EXPECT_EQ(messages[1]["payload"], json({1, 2}));
  for (const json& m : messages) {
    EXPECT_EQ(m["__BRIDGE_INVOKE_KEY__"], key);
    EXPECT_EQ(m["options"]["customProtocolIpcBlocked"], true);
  }
  expect_key_unseen(r["seen"], key);
}

TEST(HostilePage, CrossOriginFramesCannotPostScriptMessages) {
  Builder builder;
  Reports reports({"frame"});
  reports.install(builder);
  std::vector<std::pair<std::string, std::string>> messages;  // text, attributed URL
  builder.on_ipc_message([&](platform::WebviewId, std::string text, std::string url) {
    messages.emplace_back(std::move(text), std::move(url));
  });
  const std::string page = "frames.html?other=" + fixture_other_url("");
  ASSERT_EQ(builder.run(hostile_context(page), gtk()), 0);

  // The frame finds no handler, and the port it offered the page was ignored.
  const json& frame = reports["frame"];
  EXPECT_EQ(frame["handler"], "undefined");
  EXPECT_EQ(frame["posted"], false);
  EXPECT_EQ(frame["ipc"], "undefined");
  EXPECT_EQ(frame["stolen"], json::array());
  // Only the page's own message arrived, with the page's own URL.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].first, R"({"from":"top"})");
  EXPECT_EQ(messages[0].second, fixture_url(page));
}

TEST(HostilePage, MessagesKeepTheirOwnUrlWhateverThePagesFirstScriptReplacesOrForges) {
  Builder builder;
  const std::vector<std::string> seen = messages_until_end(builder, hostile_context("hostile-urls.html"));
  const std::string page = fixture_url("hostile-urls.html");
  EXPECT_THAT(seen, ElementsAre("a " + page, "b " + page, "c " + page + "?second", "d " + page + "?second",
                                "end " + page + "?third"));
}

// A page attacking the bridge's private channel between its world and the
// shell's: its very first script forges or pre-empts the channel, later ones
// post a port of their own, frames of its origin offer ports, the document is
// re-opened; with and without a policy that keeps the bridge off the `ipc`
// scheme. For every row the page receives no message text, nothing it can
// read holds the key, and a fresh invocation is still answered.
struct ChannelAttack {
  std::string attack;
  bool strict_policy;
};

void PrintTo(const ChannelAttack& row, std::ostream* out) {
  *out << row.attack << (row.strict_policy ? " under connect-src 'self'" : "");
}

class HostileChannel : public ::testing::TestWithParam<ChannelAttack> {};

TEST_P(HostileChannel, LeavesTheChannelAsItIs) {
  const ChannelAttack& row = GetParam();
  Builder builder;
  builder.group(std::make_unique<groups::ShellGroup>());
  Reports reports({"attack"});
  reports.install(builder);
  App* app = nullptr;
  std::string key;
  builder.setup([&](App& a) {
    app = &a;
    key = a.invoke_key();
    return std::expected<void, Error>{};
  });
  // The bridge warns through the console it captured at document start, out
  // of the page's reach; whether it fell back shows in what it sends.
  bool fell_back = false;
  builder.on_ipc_message([&](platform::WebviewId id, std::string text, std::string url) {
    const json message = json::parse(text, nullptr, false);
    if (message.is_object() && message.value("/options/customProtocolIpcBlocked"_json_pointer, false))
      fell_back = true;
    app->handle_script_message(id, std::move(text), std::move(url));
  });
  const std::string page = "steal.html?attack=" + row.attack + (row.strict_policy ? "&csp=connect-self" : "");
  ASSERT_EQ(builder.run(hostile_context(page), gtk()), 0);

  const json& r = reports["attack"];
  EXPECT_EQ(r["answer"], refusal("Command greet not found"));
  EXPECT_EQ(fell_back, row.strict_policy) << "the policy decides the transport";
  EXPECT_EQ(r["stolen"], json::array());
  ASSERT_EQ(key.size(), 20u);
  const std::string readable = lower(r.dump());
  EXPECT_THAT(readable, HasSubstr("postmessage")) << "the page read nothing of the bridge";
  EXPECT_THAT(readable, ::testing::Not(HasSubstr(lower(key))));
  EXPECT_THAT(readable, ::testing::Not(HasSubstr("bridge-invoke-key")));
  EXPECT_THAT(readable, ::testing::Not(HasSubstr("__bridge_invoke_key__")));
}

INSTANTIATE_TEST_SUITE_P(
    Attacks, HostileChannel,
    ::testing::Values(ChannelAttack{"syntheticMarker", false}, ChannelAttack{"syntheticMarker", true},
                      ChannelAttack{"postedMarker", false}, ChannelAttack{"postedMarker", true},
                      ChannelAttack{"postedMarkerAfterLoad", false}, ChannelAttack{"forgedLine", false},
                      ChannelAttack{"forgedLine", true}, ChannelAttack{"sameOriginFrame", false},
                      ChannelAttack{"srcdocFrame", true}, ChannelAttack{"reopenedDocument", false},
                      ChannelAttack{"reopenedDocument", true}),
    [](const ::testing::TestParamInfo<ChannelAttack>& info) {
      return info.param.attack + (info.param.strict_policy ? "_StrictPolicy" : "");
    });

// What a page does to itself before it invokes, over the scheme and (under
// connect-src 'self') by script message: every invocation ends once, with
// the answer for its name as written or with the error of what it tried to
// send, a later one still answers, and no callback id is left behind.
struct SelfInflicted {
  std::string page_case;
  bool strict_policy;
  std::vector<std::string> results;
};

void PrintTo(const SelfInflicted& row, std::ostream* out) {
  *out << row.page_case << (row.strict_policy ? " under connect-src 'self'" : "");
}

class HostileSelfInflicted : public ::testing::TestWithParam<SelfInflicted> {};

TEST_P(HostileSelfInflicted, EveryInvocationEndsOnce) {
  const SelfInflicted& row = GetParam();
  Builder builder;
  builder.group(std::make_unique<groups::ShellGroup>());
  Reports reports({"settle"});
  reports.install(builder);
  const std::string page =
      "hostile-settle.html?case=" + row.page_case + (row.strict_policy ? "&csp=connect-self" : "");
  ASSERT_EQ(builder.run(hostile_context(page), gtk()), 0);

  const json& r = reports["settle"];
  EXPECT_EQ(r["results"], json(row.results));
  EXPECT_EQ(r["after"], "error Command greet not found");
  EXPECT_EQ(r["idsLeft"], 0);
}

const std::vector<std::string> kDotNames = {"error Command . not found", "error Command .. not found",
                                            "error Command ... not found", "error Command %2e not found"};
const std::vector<std::string> kUnsendable = {"thrown TypeError", "thrown TypeError", "thrown Error"};
const std::vector<std::string> kAnswered = {"error Command greet not found"};

INSTANTIATE_TEST_SUITE_P(
    Rows, HostileSelfInflicted,
    ::testing::Values(SelfInflicted{"dotNames", false, kDotNames}, SelfInflicted{"dotNames", true, kDotNames},
                      SelfInflicted{"detachedBuffer", false, {"thrown TypeError", "thrown TypeError"}},
                      SelfInflicted{"detachedBuffer", true, {"thrown TypeError", "thrown TypeError"}},
                      SelfInflicted{"throwingWarn", true, {kAnswered[0], kAnswered[0]}},
                      SelfInflicted{"junkSlice", true, kAnswered},
                      SelfInflicted{"throwingSlice", true, kAnswered},
                      SelfInflicted{"nonStringPosts", false, std::vector<std::string>(5, "thrown TypeError")},
                      SelfInflicted{"unsendable", false, kUnsendable},
                      SelfInflicted{"unsendable", true, kUnsendable}),
    [](const ::testing::TestParamInfo<SelfInflicted>& info) {
      return info.param.page_case + (info.param.strict_policy ? "_StrictPolicy" : "");
    });

TEST(HostilePageDeathTest, APanicInTheScriptMessageHandlerEndsWith101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Builder builder;
        builder.on_ipc_message(
            [](platform::WebviewId, std::string, std::string) { panic("script message failed"); });
        try {
          (void)builder.run(hostile_context("ipc.html"), gtk());
        } catch (const Panic&) {
          exit_after_panic();
        }
      },
      ::testing::ExitedWithCode(101), "panicked at .*\nscript message failed\n");
}

}  // namespace
}  // namespace quarnel::app
