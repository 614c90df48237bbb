/*
 * Pins the contents of the built-in permission catalogue and the decisions a capability set makes
 * about commands. The catalogue tests check counts and naming rules across the manifests, then
 * spot-check literal lists. The shipped set is then shown to refuse commands although it carries
 * that same catalogue. The remaining tests fill a set by hand with allow and deny entries and ask
 * it to resolve a command key, labels and an origin, expecting either the matching entries in
 * stored order or a refusal.
 */
#include "context/capabilities.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace quarnel::context {
namespace {

using support::Url;
using support::UrlPattern;

TEST(PermissionCatalogue, HoldsElevenManifestsWithTheirPermissionCounts) {
  const auto catalogue = permission_catalogue();
  // Comparing whole maps also catches a missing or additional manifest, not just a wrong count.
  // The counts are even because each command has an allow and a deny permission, so the 10 for
  // shell cover five commands.
  const std::map<std::string, std::size_t> expected = {
      {"core", 0},          {"core:app", 28},     {"core:event", 8},     {"core:image", 10},
      {"core:menu", 44},    {"core:path", 16},    {"core:resources", 2}, {"core:tray", 22},
      {"core:webview", 36}, {"core:window", 152}, {"shell", 10},
  };
  std::map<std::string, std::size_t> counts;
  for (const auto& [name, manifest] : catalogue) counts[name] = manifest.permissions.size();
  EXPECT_EQ(counts, expected);
  // The std::size_t{0} start value sets the type of the running sum; a plain 0 would add up in
  // int.
  EXPECT_EQ(std::accumulate(counts.begin(), counts.end(), std::size_t{0},
                            [](std::size_t sum, const auto& entry) { return sum + entry.second; }),
            328u);
}

TEST(PermissionCatalogue, EveryPermissionFollowsTheAllowDenyRule) {
  for (const auto& [name, manifest] : permission_catalogue()) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(manifest.sets.empty());
    EXPECT_FALSE(manifest.global_scope_schema);
    for (const auto& [id, permission] : manifest.permissions) {
      SCOPED_TRACE(id);
      EXPECT_EQ(permission.identifier, id);
      EXPECT_FALSE(permission.description || permission.scope_allow || permission.scope_deny ||
                   permission.platforms);
      // An id without the "allow-" prefix is taken as a deny permission. One with some other
      // prefix still fails, because the id rebuilt below starts with "deny-".
      const bool allow = id.starts_with("allow-");
      const auto& commands = allow ? permission.allow_commands : permission.deny_commands;
      const auto& other = allow ? permission.deny_commands : permission.allow_commands;
      // Has to be an ASSERT, since commands[0] is read next. A failure ends the whole test, not
      // just this permission.
      ASSERT_EQ(commands.size(), 1u);
      EXPECT_TRUE(other.empty());
      // Command names use underscores and ids use dashes: "stdin_write" becomes "stdin-write",
      // which gives "allow-stdin-write" and "deny-stdin-write".
      std::string kebab = commands[0];
      std::ranges::replace(kebab, '_', '-');
      EXPECT_EQ(id, (allow ? "allow-" : "deny-") + kebab);
      // Its counterpart exists for the same command.
      EXPECT_TRUE(manifest.permissions.contains((allow ? "deny-" : "allow-") + kebab));
    }
  }
}

TEST(PermissionCatalogue, SpotChecksOfCommandLists) {
  // The lookups below use at(), so a renamed manifest or permission throws and fails the test
  // instead of comparing against an empty entry.
  const auto catalogue = permission_catalogue();
  const auto& shell = catalogue.at("shell").permissions;
  EXPECT_EQ(shell.at("allow-stdin-write").allow_commands, std::vector<std::string>{"stdin_write"});
  EXPECT_EQ(shell.at("deny-stdin-write").deny_commands, std::vector<std::string>{"stdin_write"});
  const auto& window = catalogue.at("core:window").permissions;
  EXPECT_EQ(window.at("allow-set-visible-on-all-workspaces").allow_commands,
            std::vector<std::string>{"set_visible_on_all_workspaces"});
  EXPECT_EQ(catalogue.at("core:menu").permissions.at("deny-set-as-help-menu-for-nsapp").deny_commands,
            std::vector<std::string>{"set_as_help_menu_for_nsapp"});
}

TEST(PermissionCatalogue, DefaultSetsKeepTheirOrderAndNameRealPermissions) {
  const auto catalogue = permission_catalogue();
  for (const auto& [name, manifest] : catalogue) {
    SCOPED_TRACE(name);
    // The set is dereferenced below, so a manifest without one must stop the test here. This holds
    // for "core" too, which has no permissions of its own.
    ASSERT_TRUE(manifest.default_set);
    EXPECT_EQ(manifest.default_set->identifier, "default");
    for (const auto& id : manifest.default_set->permissions) {
      // core's entries point into other manifests' default sets.
      if (name == "core") {
        // Cuts at the last colon, as manifest names contain one themselves: "core:path:default"
        // gives "core:path".
        const auto group = id.substr(0, id.rfind(':'));
        EXPECT_TRUE(catalogue.contains(group) && catalogue.at(group).default_set) << id;
      } else {
        EXPECT_TRUE(manifest.permissions.contains(id)) << id;
      }
    }
  }
  // Vector comparison is order-sensitive, so reordering a default set fails here even if its
  // members stay the same.
  EXPECT_EQ(catalogue.at("shell").default_set->permissions, std::vector<std::string>{"allow-open"});
  EXPECT_EQ(catalogue.at("core").default_set->permissions,
            (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"}));
  EXPECT_EQ(catalogue.at("core:event").default_set->permissions,
            (std::vector<std::string>{"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}));
  // For these two longer sets only the size is pinned; the loop above has already checked that
  // each name exists.
  EXPECT_EQ(catalogue.at("core:menu").default_set->permissions.size(), 22u);
  EXPECT_EQ(catalogue.at("core:window").default_set->permissions.size(), 26u);
}

TEST(ShippedCapabilities, GrantNothingAndCarryTheCatalogue) {
  const auto set = shipped_capabilities();
  EXPECT_TRUE(set.allowed.empty() && set.denied.empty() && set.command_scopes.empty() &&
              set.global_scopes.empty());
  EXPECT_FALSE(set.app_manifest_present);
  EXPECT_EQ(set.catalogue.size(), 11u);
  const Origin remote{.local = false, .url = *Url::parse("https://app.quarnel.pro/")};
  // A default Origin stands for a local page, so both kinds of caller are tried. The catalogue
  // only describes permissions; with no allowed entries, nothing resolves.
  for (const Origin& origin : {Origin{}, remote}) {
    EXPECT_FALSE(set.resolve_access("plugin:shell|open", "main", "main", origin));
    EXPECT_FALSE(set.resolve_access("plugin:window|start_dragging", "other", "x", origin));
  }
}

// Builds an entry for local pages by leaving the context without a remote pattern. Omitted
// webviews mean no webview patterns, not a match for all of them.
ResolvedCommand local(std::vector<std::string> windows, std::vector<std::string> webviews = {},
                      std::optional<std::uint64_t> scope = std::nullopt) {
  return {.context = {}, .windows = std::move(windows), .webviews = std::move(webviews), .scope_id = scope};
}

// The pattern must be valid, because the result of create is dereferenced unchecked.
ResolvedCommand remote(std::string_view pattern, std::vector<std::string> windows,
                       std::optional<std::uint64_t> scope = std::nullopt) {
  return {.context = {.remote = *UrlPattern::create(std::string(pattern))},
          .windows = std::move(windows),
          .webviews = {},
          .scope_id = scope};
}

class ResolveAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    // An entry applies if either its window or its webview patterns match. In "cmd:ordered", entry
    // 3 matches webview "main" although its window pattern does not fit, and entry 4 matches
    // neither label.
    set.allowed = {
        {"cmd:window-only", {local({"ma*"})}},
        {"cmd:webview-only", {local({}, {"view-?"})}},
        {"cmd:remote", {remote("https://*.example.com/*", {"*"})}},
        {"cmd:denied-local", {local({"*"})}},
        {"cmd:denied-remote", {local({"*"}), remote("https://*.example.com/*", {"*"})}},
        {"cmd:ordered",
         {local({"main"}, {}, 1), remote("https://*.example.com/*", {"*"}, 2),
          local({"nomatch"}, {"main"}, 3), local({"other"}, {}, 4)}},
        {"cmd:no-patterns", {local({})}},
    };
    // A deny entry still depends on the origin: the one for "cmd:denied-remote" refuses
    // evil.example.com but leaves local pages and app.example.com allowed. "cmd:deny-only" has no
    // allowed entry at all.
    set.denied = {
        {"cmd:denied-local", {local({})}},  // deny entries apply whatever their label patterns say
        {"cmd:denied-remote", {remote("https://evil.example.com/*", {})}},
        {"cmd:deny-only", {local({"*"})}},
    };
  }
  CapabilitySet set;
};

TEST_F(ResolveAccess, Table) {
  const Origin here{};
  const Origin example{.local = false, .url = *Url::parse("https://app.example.com/page")};
  const Origin evil{.local = false, .url = *Url::parse("https://evil.example.com/")};
  const Origin elsewhere{.local = false, .url = *Url::parse("https://elsewhere.test/")};
  // Entries are told apart by their first window pattern.
  struct Case {
    std::string_view key, window, webview;
    // Points at the origins declared above, which must outlive the table.
    const Origin* origin;
    std::optional<std::vector<std::string>> first_windows;  // nullopt = refused
  };
  using V = std::vector<std::string>;
  // In these patterns "*" spans several characters and "?" exactly one, so "view-?" takes "view-1"
  // but not "view-10". For "cmd:ordered" from a local page, entry 2 drops out as remote and entry
  // 4 by its labels, leaving "main" and "nomatch".
  const std::vector<Case> cases = {
      {"cmd:window-only", "main", "zzz", &here, V{"ma*"}},
      {"cmd:window-only", "mask", "zzz", &here, V{"ma*"}},
      {"cmd:window-only", "Main", "zzz", &here, std::nullopt},     // case-sensitive
      {"cmd:window-only", "main", "zzz", &example, std::nullopt},  // local entry, remote page
      {"cmd:webview-only", "any", "view-1", &here, V{""}},
      {"cmd:webview-only", "any", "view-10", &here, std::nullopt},
      {"cmd:remote", "main", "main", &example, V{"*"}},
      {"cmd:remote", "main", "main", &elsewhere, std::nullopt},
      {"cmd:remote", "main", "main", &here, std::nullopt},  // remote entry, local page
      {"cmd:denied-local", "main", "main", &here, std::nullopt},
      {"cmd:denied-remote", "main", "main", &here, V{"*"}},
      {"cmd:denied-remote", "main", "main", &example, V{"*"}},
      {"cmd:denied-remote", "main", "main", &evil, std::nullopt},
      {"cmd:ordered", "main", "main", &here, V{"main", "nomatch"}},
      {"cmd:no-patterns", "main", "main", &here, std::nullopt},
      {"cmd:deny-only", "main", "main", &here, std::nullopt},
      {"cmd:unknown", "main", "main", &here, std::nullopt},
      {"CMD:window-only", "main", "main", &here, std::nullopt},  // keys compare byte for byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.key << " window=" << c.window << " webview=" << c.webview);
    const auto result = set.resolve_access(c.key, c.window, c.webview, *c.origin);
    // Once this holds and the result is present, first_windows is present too, which makes the
    // dereference at the end of the loop valid.
    ASSERT_EQ(result.has_value(), c.first_windows.has_value());
    if (!result) continue;
    std::vector<std::string> firsts;
    // An entry without window patterns is recorded as an empty string, as the "view-1" row
    // expects; front() on an empty vector would be undefined.
    for (const auto& entry : *result) firsts.push_back(entry.windows.empty() ? "" : entry.windows.front());
    EXPECT_EQ(firsts, *c.first_windows);
  }
}

// The ids show which of the four stored entries survived: 1 by window, 3 by webview. The size is
// asserted first because both elements are then indexed.
TEST_F(ResolveAccess, KeepsStoredOrderAndScopeIds) {
  const auto result = set.resolve_access("cmd:ordered", "main", "main", Origin{});
  ASSERT_TRUE(result);
  ASSERT_EQ(result->size(), 2u);
  EXPECT_EQ((*result)[0].scope_id, 1u);
  EXPECT_EQ((*result)[1].scope_id, 3u);
}

TEST_F(ResolveAccess, DetachedWebviewMatchesOnlyWebviewPatterns) {
  // "main" would fit the window pattern "ma*", so the refusal shows that the label passed here is
  // not tried against window patterns.
  EXPECT_FALSE(set.resolve_access_detached("cmd:window-only", "main", Origin{}));
  EXPECT_TRUE(set.resolve_access_detached("cmd:webview-only", "view-1", Origin{}));
}

}  // namespace
}  // namespace quarnel::context
