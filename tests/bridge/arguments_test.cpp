/*
 * Checks how a command's named arguments are read out of a request body and converted to C++
 * types, and how command and global scopes are gathered and read. The argument tests share one
 * constant payload, so a key means the same value throughout. Successful reads are compared
 * directly, while failures go through one table of exact messages. The scope test builds a
 * capability set by hand, collects raw JSON scopes from it and then reads them as strings.
 */
#include "bridge/arguments.hpp"

#include <gtest/gtest.h>

namespace quarnel::bridge {
namespace {

using nlohmann::json;

// The numbers matter by their range: -1 does not fit an unsigned type, 300 does not fit
// std::int8_t, and 1.5 is not an integer. Changing a value or its type also changes the messages
// expected in the failure table.
const Body kPayload = json{{"path", "/tmp/x"}, {"flag", true}, {"count", 7},         {"negative", -1},
                           {"big", 300},       {"ratio", 1.5}, {"nothing", nullptr}, {"list", {1, 2}}};

TEST(Arguments, ConvertsPresentValues) {
  EXPECT_EQ(argument<std::string>("open", kPayload, "path"), "/tmp/x");
  EXPECT_EQ(argument<bool>("open", kPayload, "flag"), true);
  EXPECT_EQ(argument<std::uint32_t>("open", kPayload, "count"), 7u);
  EXPECT_EQ(argument<std::int64_t>("open", kPayload, "negative"), -1);
  // The integer 7 also reads as a double. The other direction is strict: 1.5 read as int is an
  // error.
  EXPECT_EQ(argument<double>("open", kPayload, "count"), 7.0);
  EXPECT_EQ(argument<json>("open", kPayload, "list"), json({1, 2}));
  // A key that is present with null still counts as a value when json is asked for; reading the
  // same key as a string fails.
  EXPECT_EQ(argument<json>("open", kPayload, "nothing"), json(nullptr));
}

TEST(Arguments, OptionalValues) {
  using Opt = std::optional<std::string>;
  EXPECT_EQ(argument<Opt>("open", kPayload, "path").value(), Opt("/tmp/x"));
  EXPECT_EQ(argument<Opt>("open", kPayload, "nothing").value(), Opt());
  // A null value and a missing key both end as an empty optional, so a command cannot tell them
  // apart through this type.
  EXPECT_EQ(argument<Opt>("open", kPayload, "absent").value(), Opt());
  EXPECT_EQ(optional_argument<std::uint32_t>("open", kPayload, "absent").value(),
            std::optional<std::uint32_t>());
  // Without an object there are no keys, so every optional argument is empty.
  EXPECT_EQ(optional_argument<std::string>("open", Body{json::array()}, "path").value(), Opt());
  // An empty key gives an empty optional here, whereas a plain string type reports an argument
  // with no name.
  EXPECT_EQ(optional_argument<std::string>("open", kPayload, "").value(), Opt());
}

TEST(Arguments, FailureMessages) {
  // Raw bytes make even an optional argument fail, unlike the JSON array above, which just counts
  // as having no keys.
  const Body bytes = Bytes{1, 2, 3};
  struct Case {
    std::optional<std::string> error;
    std::string_view message;
  };
  // Keeps only the error, so results of different types fit one table.
  const auto wrap = [](const auto& result) -> std::optional<std::string> {
    if (result) return std::nullopt;
    return result.error();
  };
  const std::vector<Case> cases = {
      {wrap(argument<std::string>("open", kPayload, "")),
       "command open has an argument with no name with a non-optional value"},
      {wrap(argument<std::string>("open", bytes, "path")),
       "command open expected a value for key path but the IPC call used a bytes payload"},
      {wrap(optional_argument<std::string>("open", bytes, "path")),
       "command open expected a value for key path but the IPC call used a bytes payload"},
      {wrap(argument<std::string>("open", kPayload, "with")), "command open missing required key with"},
      {wrap(argument<std::string>("open", Body{json("text")}, "path")),
       "command open missing required key path"},
      {wrap(argument<std::string>("open", kPayload, "count")),
       "invalid args `count` for command `open`: type must be string, but is number"},
      {wrap(argument<std::string>("open", kPayload, "nothing")),
       "invalid args `nothing` for command `open`: type must be string, but is null"},
      {wrap(argument<bool>("open", kPayload, "path")),
       "invalid args `path` for command `open`: type must be boolean, but is string"},
      {wrap(argument<double>("open", kPayload, "path")),
       "invalid args `path` for command `open`: type must be number, but is string"},
      {wrap(optional_argument<std::string>("open", kPayload, "flag")),
       "invalid args `flag` for command `open`: type must be string, but is boolean"},
      // Integers are range-checked rather than wrapped or truncated.
      {wrap(argument<std::uint32_t>("open", kPayload, "negative")),
       "invalid args `negative` for command `open`: integer -1 is out of range [0, 4294967295]"},
      {wrap(argument<std::int8_t>("open", kPayload, "big")),
       "invalid args `big` for command `open`: integer 300 is out of range [-128, 127]"},
      {wrap(argument<int>("open", kPayload, "ratio")),
       "invalid args `ratio` for command `open`: expected an integer, but found the number 1.5"},
      {wrap(argument<int>("open", kPayload, "path")),
       "invalid args `path` for command `open`: type must be number, but is string"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    // wrap turns a success into nullopt, which equals no message, so a conversion that
    // unexpectedly succeeds fails its row too.
    EXPECT_EQ(cases[i].error, cases[i].message);
  }
}

TEST(Scopes, CollectsCommandScopesOfMatchedEntriesAndReadsThemTyped) {
  context::CapabilitySet set;
  set.command_scopes = {{1, {.allow = {"a", "b"}, .deny = {"x"}}}, {2, {.allow = {"c"}, .deny = {}}}};
  set.global_scopes = {{"shell", {.allow = {json{{"name", "sh"}}}, .deny = {}}}};
  // The order of these entries decides the order of the merged scope: id 2 gives c, the entry
  // without an id adds nothing, and id 1 then gives a and b.
  const std::vector<context::ResolvedCommand> acl = {
      {.scope_id = 2}, {.scope_id = std::nullopt}, {.scope_id = 1}};

  const auto raw = command_scope(set, acl);
  const auto scope = read_scope<std::string>(raw);
  ASSERT_TRUE(scope);
  EXPECT_EQ(scope->allow, (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_EQ(scope->deny, std::vector<std::string>{"x"});
  // Having no list of matched entries gives an empty scope, not an error.
  EXPECT_TRUE(command_scope(set, std::nullopt).allow.empty());

  EXPECT_EQ(global_scope(set, "shell").allow.size(), 1u);
  EXPECT_TRUE(global_scope(set, "window").allow.empty());
  // One entry of the wrong type fails the whole read: the shell scope holds an object where a
  // string is wanted.
  EXPECT_EQ(read_scope<std::string>(global_scope(set, "shell")).error(),
            "error deserializing scope: type must be string, but is object");
}

}  // namespace
}  // namespace quarnel::bridge
