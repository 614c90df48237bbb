// The capability file compiled in with QUARNEL_CAPABILITIES: what it reads
// into, and the faults that stop the build.

#include "context/capability_file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quarnel::context {
namespace {

// One command with two grants: the first admits local pages in the window main, the second remote
// pages under quarnel.pro in windows of every label. The second names scope 1, so `scopes` must
// define a "1" or reading would fail on the missing scope.
constexpr std::string_view kExample = R"({
  "allowed": {
    "plugin:event|listen": [
      { "context": "local", "windows": ["main"], "webviews": [] },
      { "context": { "remote": "https://*.quarnel.pro/*" }, "windows": ["*"], "webviews": [], "scope": 1 }
    ]
  },
  "denied": {},
  "scopes": { "1": { "allow": [ { "path": "$HOME/**" } ], "deny": [] } },
  "globalScopes": { "shell": { "allow": [], "deny": [] } },
  "appManifest": false
})";

TEST(CapabilityFile, ReadsTheResolvedForm) {
  const auto set = read_capability_file(kExample);
  // Stops the test here, because the lines below dereference the result and read the set.
  ASSERT_TRUE(set) << set.error();
  const auto& entries = set->allowed.at("plugin:event|listen");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_FALSE(entries[0].context.remote);
  EXPECT_EQ(entries[0].windows, std::vector<std::string>{"main"});
  ASSERT_TRUE(entries[1].context.remote);
  EXPECT_EQ(entries[1].scope_id, 1u);
  // The path is compared as written: reading the file leaves $HOME unexpanded.
  EXPECT_EQ(set->command_scopes.at(1).allow, (std::vector<nlohmann::json>{{{"path", "$HOME/**"}}}));
  EXPECT_TRUE(set->global_scopes.contains("shell"));
  EXPECT_FALSE(set->app_manifest_present);

  // What it grants, through the same lookup the dispatcher uses.
  const Origin local{true, {}};
  const Origin remote{false, *support::Url::parse("https://app.quarnel.pro/x")};
  EXPECT_TRUE(set->resolve_access("plugin:event|listen", "main", "main", local));
  // Neither grant fits: the first wants the window main, and the second, though its "*" takes the
  // label, wants a remote origin.
  EXPECT_FALSE(set->resolve_access("plugin:event|listen", "other", "other", local));
  // Passes by the second grant alone, since app.quarnel.pro matches *.quarnel.pro and "*" takes
  // the label "other".
  EXPECT_TRUE(set->resolve_access("plugin:event|listen", "other", "other", remote));
  EXPECT_FALSE(set->resolve_access("plugin:event|emit", "main", "main", local));

  // Every top-level member may be left out; an absent one reads as empty or false.
  const auto empty = read_capability_file("{}");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->allowed.empty() && empty->denied.empty() && !empty->app_manifest_present);
}

TEST(CapabilityFile, FaultsNameTheMemberAndTheFault) {
  // Wraps one grant in an otherwise valid file, so the grant holds the only fault. Scope 1 is
  // declared, which makes the scope 2 of a case below a dangling reference.
  const auto entry = [](std::string_view json) {
    return std::string(R"({"scopes":{"1":{}},"allowed":{"plugin:a|b":[)") + std::string(json) + "]}}";
  };
  // Each message starts with the path to the fault: object keys joined by dots, array positions in
  // brackets, as in `allowed.plugin:a|b[0].windows[0]`.
  const std::pair<std::string, std::string> cases[] = {
      {"[", "not JSON: "},
      {"[]", "member `(the file)`: expected an object, found array"},
      {R"({"allow":{}})", "member `allow`: unknown member"},
      {R"({"appManifest":"yes"})", "member `appManifest`: expected true or false, found string"},
      {R"({"scopes":{"one":{}}})", "member `scopes.one`: scope id must be a decimal number"},
      {R"({"scopes":{"1":{"allow":{}}}})", "member `scopes.1.allow`: expected an array, found object"},
      {R"({"allowed":{"plugin:a|b":{}}})", "member `allowed.plugin:a|b`: expected an array, found object"},
      {entry(R"({"windows":[]})"), "member `allowed.plugin:a|b[0].context`: missing"},
      {entry(R"({"context":"remote"})"), "member `allowed.plugin:a|b[0].context`: expected \"local\" or"},
      {entry(R"({"context":{"remote":"https://[oops"}})"),
       "member `allowed.plugin:a|b[0].context.remote`: URL pattern does not compile: "},
      {entry(R"({"context":"local","windows":["ma[z-a]"]})"),
       "member `allowed.plugin:a|b[0].windows[0]`: glob does not compile: reversed range in a set"},
      {entry(R"({"context":"local","webviews":[1]})"),
       "member `allowed.plugin:a|b[0].webviews[0]`: expected a string, found number"},
      {entry(R"({"context":"local","scope":2})"),
       "member `allowed.plugin:a|b[0].scope`: no scope 2 in `scopes`"},
      {entry(R"({"context":"local","label":"x"})"), "member `allowed.plugin:a|b[0].label`: unknown member"},
  };
  for (const auto& [text, message] : cases) {
    const auto set = read_capability_file(text);
    ASSERT_FALSE(set) << text;
    // Only the start is compared, as some messages go on with text that the case leaves open, such
    // as the reason a pattern does not compile.
    EXPECT_THAT(set.error(), ::testing::StartsWith(message)) << text;
  }
}

}  // namespace
}  // namespace quarnel::context
