/*
 * Decides whether a command may run for a given origin, window and webview, and describes the
 * permissions that exist. One static table lists the commands of each group; permission_catalogue
 * expands it into allow and deny permissions, and catalogue_commands reads it directly. Access
 * checks go through resolve, which consults only the denied and allowed maps of a CapabilitySet.
 * The catalogue is never read there, so listing a permission, even in a default set, grants
 * nothing by itself.
 */
#include "context/capabilities.hpp"

#include <algorithm>
#include <ranges>

#include "support/wildcard.hpp"

namespace quarnel::context {
namespace {

// The commands of each catalogue and the permissions its default set names, in
// the set's own order. Every permission is derived from the command list.
struct GroupTable {
  // The key of this group in the catalogue, also matched exactly by catalogue_commands.
  std::string_view manifest;
  // Snake case names without the group prefix. Each one yields an allow and a deny permission.
  std::vector<std::string_view> commands;
  // Copied into the default set as written, with no check that such a permission exists. An entry
  // therefore has to match the kebab form exactly: "allow-emit-to" for "emit_to". The entries of
  // "core" name the default sets of other groups instead of single permissions.
  std::vector<std::string_view> defaults;
};

// Built on the first call and kept until the program ends. The views in it point at string
// literals, so views handed out from the table stay valid.
const std::vector<GroupTable>& group_tables() {
  // A command left out of the defaults still gets its own permissions: "close" in core:window has
  // allow-close and deny-close, but the default set does not name it.
  static const std::vector<GroupTable> tables = {
      {"core",
       {},
       {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
        "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
        "core:tray:default"}},
      {"core:app",
       {"app_hide", "app_show", "bundle_type", "default_window_icon", "fetch_data_store_identifiers",
        "identifier", "name", "register_listener", "remove_data_store", "remove_listener", "runtime_version",
        "set_app_theme", "set_dock_visibility", "version"},
       {"allow-version", "allow-name", "allow-runtime-version", "allow-identifier", "allow-bundle-type",
        "allow-register-listener", "allow-remove-listener"}},
      {"core:event",
       {"emit", "emit_to", "listen", "unlisten"},
       {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
      {"core:image",
       {"from_bytes", "from_path", "new", "rgba", "size"},
       {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
      {"core:menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"},
       {"allow-new",
        "allow-append",
        "allow-prepend",
        "allow-insert",
        "allow-remove",
        "allow-remove-at",
        "allow-items",
        "allow-get",
        "allow-popup",
        "allow-create-default",
        "allow-set-as-app-menu",
        "allow-set-as-window-menu",
        "allow-text",
        "allow-set-text",
        "allow-is-enabled",
        "allow-set-enabled",
        "allow-set-accelerator",
        "allow-set-as-windows-menu-for-nsapp",
        "allow-set-as-help-menu-for-nsapp",
        "allow-is-checked",
        "allow-set-checked",
        "allow-set-icon"}},
      {"core:path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
       {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join", "allow-dirname",
        "allow-extname", "allow-basename", "allow-is-absolute"}},
      {"core:resources", {"close"}, {"allow-close"}},
      {"core:tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
       {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
        "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
        "allow-set-icon-as-template", "allow-set-show-menu-on-left-click"}},
      {"core:webview",
       {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
        "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize",
        "set_webview_background_color", "set_webview_focus", "set_webview_position", "set_webview_size",
        "set_webview_zoom", "webview_close", "webview_hide", "webview_position", "webview_show",
        "webview_size"},
       {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
        "allow-internal-toggle-devtools"}},
      {"core:window",
       {"available_monitors",
        "center",
        "close",
        "create",
        "current_monitor",
        "cursor_position",
        "destroy",
        "get_all_windows",
        "hide",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "maximize",
        "minimize",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "request_user_attention",
        "scale_factor",
        "set_always_on_bottom",
        "set_always_on_top",
        "set_background_color",
        "set_badge_count",
        "set_badge_label",
        "set_closable",
        "set_content_protected",
        "set_cursor_grab",
        "set_cursor_icon",
        "set_cursor_position",
        "set_cursor_visible",
        "set_decorations",
        "set_effects",
        "set_enabled",
        "set_focus",
        "set_focusable",
        "set_fullscreen",
        "set_icon",
        "set_ignore_cursor_events",
        "set_max_size",
        "set_maximizable",
        "set_min_size",
        "set_minimizable",
        "set_overlay_icon",
        "set_position",
        "set_progress_bar",
        "set_resizable",
        "set_shadow",
        "set_simple_fullscreen",
        "set_size",
        "set_size_constraints",
        "set_skip_taskbar",
        "set_theme",
        "set_title",
        "set_title_bar_style",
        "set_visible_on_all_workspaces",
        "show",
        "start_dragging",
        "start_resize_dragging",
        "theme",
        "title",
        "toggle_maximize",
        "unmaximize",
        "unminimize"},
       {"allow-get-all-windows",    "allow-scale-factor",
        "allow-inner-position",     "allow-outer-position",
        "allow-inner-size",         "allow-outer-size",
        "allow-is-fullscreen",      "allow-is-minimized",
        "allow-is-maximized",       "allow-is-focused",
        "allow-is-decorated",       "allow-is-resizable",
        "allow-is-maximizable",     "allow-is-minimizable",
        "allow-is-closable",        "allow-is-visible",
        "allow-is-enabled",         "allow-title",
        "allow-current-monitor",    "allow-primary-monitor",
        "allow-monitor-from-point", "allow-available-monitors",
        "allow-cursor-position",    "allow-theme",
        "allow-is-always-on-top",   "allow-internal-toggle-maximize"}},
      {"shell", {"execute", "kill", "open", "spawn", "stdin_write"}, {"allow-open"}},
  };
  return tables;
}

// "stdin_write" -> "stdin-write": permission names are kebab case.
std::string kebab(std::string_view command) {
  std::string out(command);
  std::ranges::replace(out, '_', '-');
  return out;
}

// An entry without a remote pattern covers local origins only, and one with a pattern covers only
// origins that are not local. No single entry covers both, so a command meant for both needs two
// entries.
bool context_matches(const ExecutionContext& context, const Origin& origin) {
  if (!context.remote) return origin.local;
  return !origin.local && context.remote->test(origin.url);
}

// An empty pattern list matches no label, so leaving a list empty narrows an entry rather than
// opening it to everything.
bool any_match(const std::vector<std::string>& patterns, std::string_view label) {
  return std::ranges::any_of(patterns,
                             [&](const std::string& p) { return support::wildcard_match(p, label); });
}

// Both lookups share this; `window` is nullopt when no window label exists.
std::optional<std::vector<ResolvedCommand>> resolve(const CapabilitySet& set, std::string_view key,
                                                    std::optional<std::string_view> window,
                                                    std::string_view webview, const Origin& origin) {
  // The maps are keyed by std::string; a transparent comparator is not worth
  // the churn for one lookup per invocation.
  const std::string k(key);
  // Denials come first and look only at the origin, not at window or webview labels. One denied
  // entry without a remote pattern thus blocks the key for local pages in every window, whatever
  // the allowed entries say, while a remote page still goes on to the allowed lookup.
  if (const auto denied = set.denied.find(k); denied != set.denied.end()) {
    if (std::ranges::any_of(denied->second,
                            [&](const auto& e) { return context_matches(e.context, origin); }))
      return std::nullopt;
  }
  const auto allowed = set.allowed.find(k);
  // A key that nothing allows is refused, with the same empty result as a denied one.
  if (allowed == set.allowed.end()) return std::nullopt;

  std::vector<ResolvedCommand> kept;
  // The search does not stop at the first match: the caller receives a copy of each entry that
  // applies, in stored order.
  for (const auto& entry : allowed->second) {
    if (!context_matches(entry.context, origin)) continue;
    // Either label is enough. An entry with windows {"main"} and no webviews applies to webview
    // "side" inside window "main", but can never apply when there is no window label.
    if (any_match(entry.webviews, webview) || (window && any_match(entry.windows, *window)))
      kept.push_back(entry);
  }
  // Turned into nullopt so that a result, when present, holds at least one entry.
  if (kept.empty()) return std::nullopt;
  return kept;
}

}  // namespace

// For example, "stdin_write" in the shell group gives "allow-stdin-write" and "deny-stdin-write",
// both holding the command in its original spelling, underscore included.
PermissionCatalogue permission_catalogue() {
  PermissionCatalogue catalogue;
  for (const auto& table : group_tables()) {
    PermissionManifest manifest;
    for (const auto command : table.commands) {
      const std::string name = kebab(command);
      Permission allow{.identifier = "allow-" + name, .allow_commands = {std::string(command)}};
      Permission deny{.identifier = "deny-" + name, .deny_commands = {std::string(command)}};
      // If two commands of a group differed only in '_' and '-', they would share an identifier,
      // so command names must stay distinct after kebab.
      manifest.permissions.emplace(allow.identifier, std::move(allow));
      manifest.permissions.emplace(deny.identifier, std::move(deny));
    }
    // Holds names only, in the table's order; nothing is expanded here. "core" has no commands, so
    // its manifest consists of this set alone.
    manifest.default_set = PermissionSet{
        .identifier = "default",
        .description = {},
        .permissions = {table.defaults.begin(), table.defaults.end()},
    };
    catalogue.emplace(std::string(table.manifest), std::move(manifest));
  }
  return catalogue;
}

std::optional<std::vector<ResolvedCommand>> CapabilitySet::resolve_access(std::string_view key,
                                                                          std::string_view window,
                                                                          std::string_view webview,
                                                                          const Origin& origin) const {
  return resolve(*this, key, window, webview, origin);
}

// Without a window label the window patterns are skipped, so only entries whose webview patterns
// match can grant access. Denials work as in resolve_access.
std::optional<std::vector<ResolvedCommand>> CapabilitySet::resolve_access_detached(
    std::string_view key, std::string_view webview, const Origin& origin) const {
  return resolve(*this, key, std::nullopt, webview, origin);
}

// An unknown name gives an empty list, and so does "core", so an empty result does not prove that
// the group is missing.
std::vector<std::string_view> catalogue_commands(std::string_view manifest) {
  for (const auto& table : group_tables())
    if (table.manifest == manifest) return table.commands;
  return {};
}

// Fills in the catalogue and adds no allowed or denied entries. Access depends on entries in those
// maps, since resolve refuses a key it does not find among the allowed ones.
CapabilitySet shipped_capabilities() {
  CapabilitySet set;
  set.catalogue = permission_catalogue();
  return set;
}

}  // namespace quarnel::context
