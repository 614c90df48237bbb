#pragma once
// The capability set: which native commands a page may call, from which windows,
// webviews and origins, and with which scopes; and beside it the permission
// catalogue, the vocabulary in which capabilities name what they grant.
//
// The set is resolved when the program is built, so nothing here reads a
// capability file or resolves permissions into grants: the data arrives in its
// final form and is only looked up.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/url.hpp"
#include "support/urlpattern.hpp"

namespace quarnel::context {

// Where a grant applies: local pages, or remote pages whose URL passes the pattern.
struct ExecutionContext {
  std::optional<support::UrlPattern> remote;  // nullopt = local
};

// One grant (or denial) of a command.
struct ResolvedCommand {
  ExecutionContext context;
  std::vector<std::string> windows;   // shell-style wildcard patterns over window labels
  std::vector<std::string> webviews;  // the same over webview labels
  std::optional<std::uint64_t> scope_id;
};

// Raw scope values; each command reads them in its own shape.
struct ResolvedScope {
  std::vector<nlohmann::json> allow, deny;
};

struct Permission {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> allow_commands, deny_commands;
  std::optional<std::vector<nlohmann::json>> scope_allow, scope_deny;
  std::optional<std::vector<std::string>> platforms;
};

// A named list of permissions; an entry may name a set or permission of another
// manifest by prefixing that manifest's name and a colon ("core:path:default").
struct PermissionSet {
  std::string identifier, description;
  std::vector<std::string> permissions;
};

struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission> permissions;
  std::map<std::string, PermissionSet> sets;
  std::optional<nlohmann::json> global_scope_schema;
};

// Manifest name ("core:window", "shell") to manifest.
using PermissionCatalogue = std::map<std::string, PermissionManifest>;

// The catalogue of every command group the program knows: for each command C an
// "allow-" and a "deny-" permission named after C with '_' turned into '-',
// and each group's default set.
PermissionCatalogue permission_catalogue();

// The commands of one manifest of that catalogue ("shell", "core:window"), in
// catalogue order; empty for an unknown manifest.
std::vector<std::string_view> catalogue_commands(std::string_view manifest);

// Where an invocation comes from: a local page, or a remote one with its URL.
struct Origin {
  bool local = true;
  support::Url url;  // meaningful only for a remote origin
};

struct CapabilitySet {
  std::map<std::string, std::vector<ResolvedCommand>> allowed, denied;
  std::map<std::uint64_t, ResolvedScope> command_scopes;
  std::map<std::string, ResolvedScope> global_scopes;  // by command-group name
  // Whether application commands (those without the "plugin:" prefix) are
  // subject to the capability check at all.
  bool app_manifest_present = false;
  PermissionCatalogue catalogue;

  // The allow entries for `key` that apply to this window, webview and origin,
  // in stored order; nullopt when the command is refused. A deny entry whose
  // context matches the origin refuses the key whatever the allow entries say.
  std::optional<std::vector<ResolvedCommand>> resolve_access(std::string_view key, std::string_view window,
                                                             std::string_view webview,
                                                             const Origin& origin) const;

  // The same for a webview whose window is already gone: only webview patterns
  // can match, since there is no window label to test the window patterns on.
  std::optional<std::vector<ResolvedCommand>> resolve_access_detached(std::string_view key,
                                                                      std::string_view webview,
                                                                      const Origin& origin) const;
};

// The set the program ships with: nothing allowed, nothing denied, no scope,
// and the permission catalogue beside it.
CapabilitySet shipped_capabilities();

}  // namespace quarnel::context
