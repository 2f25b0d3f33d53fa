// The tables are kept as lists of command names per manifest; the "allow-"
// and "deny-" entries are generated from them so a new command cannot get one
// half of its pair without the other. The few entries that break that
// pattern are listed separately.
#include "permission_tables.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Names = std::span<const std::string_view>;

// An entry named after something other than the command it covers.
struct Alias {
  // The name that is turned into the suffix of the generated "allow-"/"deny-" identifiers.
  std::string_view name;
  // The command those two entries actually allow or deny.
  std::string_view command;
};

// An allow-only entry that carries URL patterns and names no command.
struct UrlScopeEntry {
  // Used verbatim as the entry's identifier; no "allow-" prefix is added and no "deny-" twin is
  // generated.
  std::string_view identifier;
  // Each pattern becomes one scope object of the form {"url": pattern} in the entry's allowed
  // scope.
  Names urls;
};

// One manifest's source data. key becomes its key in the tables, each command yields an allow/deny
// pair, and default_members is copied verbatim into the "default" group.
struct ManifestData {
  std::string_view key;
  Names commands;
  Names default_members;
  // Empty by default, so most rows of kManifests can leave out the aliases and URL scope entries.
  std::span<const Alias> aliases = {};
  std::span<const UrlScopeEntry> url_scope_entries = {};
};

// core -------------------------------------------------------------------
constexpr std::array<std::string_view, 9> kCoreDefault{
    "core:path:default",  "core:event:default",     "core:window:default",
    "core:webview:default", "core:app:default",     "core:image:default",
    "core:resources:default", "core:menu:default",  "core:tray:default"};

// core:app ---------------------------------------------------------------
constexpr std::array<std::string_view, 16> kAppCommands{
    "app_hide", "app_show", "bundle_type", "default_window_icon", "exit",
    "fetch_data_store_identifiers", "identifier", "name", "register_listener",
    "remove_data_store", "remove_listener", "set_app_theme", "set_dock_visibility",
    "supports_multiple_windows", "trellis_version", "version"};
// Default members name generated identifiers, so "allow-trellis-version" comes from
// "trellis_version". The group holds 8 of the 16 commands; the rest, such as exit, get only their
// generated pair.
constexpr std::array<std::string_view, 8> kAppDefault{
    "allow-version", "allow-name", "allow-trellis-version", "allow-identifier",
    "allow-bundle-type", "allow-register-listener", "allow-remove-listener",
    "allow-supports-multiple-windows"};

// core:event -------------------------------------------------------------
constexpr std::array<std::string_view, 4> kEventCommands{"emit", "emit_to", "listen", "unlisten"};
// Lists all four event commands; only the order differs from kEventCommands.
constexpr std::array<std::string_view, 4> kEventDefault{
    "allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"};

// core:image -------------------------------------------------------------
constexpr std::array<std::string_view, 5> kImageCommands{"from_bytes", "from_path", "new", "rgba",
                                                         "size"};
constexpr std::array<std::string_view, 5> kImageDefault{
    "allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"};

// core:menu --------------------------------------------------------------
constexpr std::array<std::string_view, 22> kMenuCommands{
    "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
    "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
    "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
    "set_checked", "set_enabled", "set_icon", "set_text", "text"};
// Covers all 22 menu commands, listed in a different order than kMenuCommands; the group keeps the
// order written here.
constexpr std::array<std::string_view, 22> kMenuDefault{
    "allow-new", "allow-append", "allow-prepend", "allow-insert", "allow-remove",
    "allow-remove-at", "allow-items", "allow-get", "allow-popup", "allow-create-default",
    "allow-set-as-app-menu", "allow-set-as-window-menu", "allow-text", "allow-set-text",
    "allow-is-enabled", "allow-set-enabled", "allow-set-accelerator",
    "allow-set-as-windows-menu-for-nsapp", "allow-set-as-help-menu-for-nsapp",
    "allow-is-checked", "allow-set-checked", "allow-set-icon"};

// core:path --------------------------------------------------------------
constexpr std::array<std::string_view, 8> kPathCommands{
    "basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
    "resolve_directory"};
// All eight path commands are default members.
constexpr std::array<std::string_view, 8> kPathDefault{
    "allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
    "allow-dirname", "allow-extname", "allow-basename", "allow-is-absolute"};

// core:resources ---------------------------------------------------------
constexpr std::array<std::string_view, 1> kResourcesCommands{"close"};
constexpr std::array<std::string_view, 1> kResourcesDefault{"allow-close"};

// core:tray --------------------------------------------------------------
constexpr std::array<std::string_view, 12> kTrayCommands{
    "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
    "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
    "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"};
// All twelve tray commands are default members.
constexpr std::array<std::string_view, 12> kTrayDefault{
    "allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
    "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
    "allow-set-icon-as-template", "allow-set-icon-with-as-template",
    "allow-set-show-menu-on-left-click"};

// core:webview -----------------------------------------------------------
constexpr std::array<std::string_view, 18> kWebviewCommands{
    "clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
    "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize",
    "set_webview_background_color", "set_webview_focus", "set_webview_position",
    "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide",
    "webview_position", "webview_show", "webview_size"};
// Only four of the 18 webview commands are default members; creating, closing or resizing webviews
// needs their own entries.
constexpr std::array<std::string_view, 4> kWebviewDefault{
    "allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
    "allow-internal-toggle-devtools"};

// core:window ------------------------------------------------------------
constexpr std::array<std::string_view, 79> kWindowCommands{
    "activity_name", "available_monitors", "center", "close", "create", "current_monitor",
    "cursor_position", "destroy", "get_all_windows", "hide", "inner_position", "inner_size",
    "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
    "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
    "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize", "minimize",
    "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
    "request_user_attention", "scale_factor", "scene_identifier", "set_always_on_bottom",
    "set_always_on_top", "set_background_color", "set_badge_count", "set_badge_label",
    "set_closable", "set_content_protected", "set_cursor_grab", "set_cursor_icon",
    "set_cursor_position", "set_cursor_visible", "set_decorations", "set_effects",
    "set_enabled", "set_focus", "set_focusable", "set_fullscreen", "set_fullscreen_on_monitor",
    "set_icon", "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size",
    "set_minimizable", "set_overlay_icon", "set_position", "set_progress_bar",
    "set_resizable", "set_shadow", "set_simple_fullscreen", "set_size",
    "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
    "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging",
    "start_resize_dragging", "theme", "title", "toggle_maximize", "unmaximize",
    "unminimize"};
// 28 of the 79 window commands are default members, mostly queries; the setters and actions are
// left out.
constexpr std::array<std::string_view, 28> kWindowDefault{
    "allow-get-all-windows", "allow-scale-factor", "allow-inner-position",
    "allow-outer-position", "allow-inner-size", "allow-outer-size", "allow-is-fullscreen",
    "allow-is-minimized", "allow-is-maximized", "allow-is-focused", "allow-is-decorated",
    "allow-is-resizable", "allow-is-maximizable", "allow-is-minimizable", "allow-is-closable",
    "allow-is-visible", "allow-is-enabled", "allow-title", "allow-current-monitor",
    "allow-primary-monitor", "allow-monitor-from-point", "allow-available-monitors",
    "allow-cursor-position", "allow-theme", "allow-is-always-on-top", "allow-activity-name",
    "allow-scene-identifier", "allow-internal-toggle-maximize"};

// deep-link --------------------------------------------------------------
constexpr std::array<std::string_view, 4> kDeepLinkCommands{"get_current", "is_registered",
                                                            "register", "unregister"};
// Only get_current is a default member; register, unregister and is_registered are not.
constexpr std::array<std::string_view, 1> kDeepLinkDefault{"allow-get-current"};

// dialog -----------------------------------------------------------------
constexpr std::array<std::string_view, 3> kDialogCommands{"message", "open", "save"};
constexpr std::array<std::string_view, 3> kDialogDefault{"allow-message", "allow-save",
                                                         "allow-open"};
// These generate "allow-ask"/"deny-ask" and "allow-confirm"/"deny-confirm", each covering the
// message command. None of them is in kDialogDefault.
constexpr std::array<Alias, 2> kDialogAliases{{{"ask", "message"}, {"confirm", "message"}}};

// opener -----------------------------------------------------------------
constexpr std::array<std::string_view, 3> kOpenerCommands{"open_path", "open_url",
                                                          "reveal_item_in_dir"};
// "allow-default-urls" is not generated from a command; it comes from kOpenerScopeEntries.
// open_path is not a default member.
constexpr std::array<std::string_view, 3> kOpenerDefault{
    "allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"};
// URL patterns with a trailing wildcard, copied as is into the scope of "allow-default-urls".
constexpr std::array<std::string_view, 4> kOpenerDefaultUrls{"mailto:*", "tel:*", "http://*",
                                                             "https://*"};
// This entry is allow-only: it names no command and has no "deny-" counterpart.
constexpr std::array<UrlScopeEntry, 1> kOpenerScopeEntries{{{"allow-default-urls",
                                                             kOpenerDefaultUrls}}};

// updater ----------------------------------------------------------------
constexpr std::array<std::string_view, 4> kUpdaterCommands{"check", "download",
                                                           "download_and_install", "install"};
// All four updater commands are default members.
constexpr std::array<std::string_view, 4> kUpdaterDefault{
    "allow-check", "allow-download", "allow-install", "allow-download-and-install"};

// Ascending key order, the order the tables are built in.
constexpr std::array<ManifestData, 14> kManifests{{
    {"core", {}, kCoreDefault},
    {"core:app", kAppCommands, kAppDefault},
    {"core:event", kEventCommands, kEventDefault},
    {"core:image", kImageCommands, kImageDefault},
    {"core:menu", kMenuCommands, kMenuDefault},
    {"core:path", kPathCommands, kPathDefault},
    {"core:resources", kResourcesCommands, kResourcesDefault},
    {"core:tray", kTrayCommands, kTrayDefault},
    {"core:webview", kWebviewCommands, kWebviewDefault},
    {"core:window", kWindowCommands, kWindowDefault},
    {"deep-link", kDeepLinkCommands, kDeepLinkDefault},
    {"dialog", kDialogCommands, kDialogDefault, kDialogAliases},
    {"opener", kOpenerCommands, kOpenerDefault, {}, kOpenerScopeEntries},
    {"updater", kUpdaterCommands, kUpdaterDefault},
}};

// Only underscores are replaced and case is left as is: "remove_at" becomes "remove-at".
std::string identifier_suffix(std::string_view name) {
  std::string suffix(name);
  std::replace(suffix.begin(), suffix.end(), '_', '-');
  return suffix;
}

// Adds two entries, each covering the one command: "allow-<suffix>" in allowed_commands and
// "deny-<suffix>" in denied_commands. The alias loop in build_manifest passes a name that differs
// from the command.
void add_pair(std::vector<trellis::PermissionEntry>& entries, std::string_view name,
              std::string_view command) {
  const std::string suffix = identifier_suffix(name);
  trellis::PermissionEntry allow;
  allow.identifier = "allow-" + suffix;
  allow.allowed_commands.emplace_back(command);
  entries.push_back(std::move(allow));

  trellis::PermissionEntry deny;
  deny.identifier = "deny-" + suffix;
  deny.denied_commands.emplace_back(command);
  entries.push_back(std::move(deny));
}

// Entries come from the commands, then the aliases, then the URL scope entries. core:app's 16
// commands give 32 entries; dialog gives 6 plus 4 from aliases; opener gives 6 plus 1. The "core"
// row has no commands, so it gets only a default group whose members name other manifests' default
// groups.
trellis::PermissionManifest build_manifest(const ManifestData& data) {
  std::vector<trellis::PermissionEntry> entries;
  for (std::string_view command : data.commands) add_pair(entries, command, command);
  for (const Alias& alias : data.aliases) add_pair(entries, alias.name, alias.command);
  for (const UrlScopeEntry& scoped : data.url_scope_entries) {
    trellis::PermissionEntry entry;
    entry.identifier = std::string(scoped.identifier);
    std::vector<trellis::ScopeValue> scope;
    for (std::string_view url : scoped.urls) {
      scope.push_back(trellis::ScopeValue::object({{"url", std::string(url)}}));
    }
    entry.allowed_scope = std::move(scope);
    entries.push_back(std::move(entry));
  }
  // Entries are inserted into the manifest in identifier order.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.identifier < b.identifier; });

  trellis::PermissionManifest manifest;
  trellis::PermissionGroup group;
  group.identifier = "default";
  // Members are copied as written; nothing here checks that they name an entry that exists.
  group.members.assign(data.default_members.begin(), data.default_members.end());
  manifest.default_group = std::move(group);
  for (trellis::PermissionEntry& entry : entries) {
    // The key is copied out first, so it does not depend on when the entry is moved from.
    // insert_or_assign keeps only the last entry inserted for a given identifier.
    std::string key = entry.identifier;
    manifest.entries.insert_or_assign(std::move(key), std::move(entry));
  }
  return manifest;
}

}  // namespace

// Builds one manifest per row of kManifests, 14 in all, keyed by the row's key. A repeated key
// would keep only the last manifest built for it.
trellis::PermissionTables build_permission_tables() {
  trellis::PermissionTables tables;
  for (const ManifestData& data : kManifests) {
    tables.manifests.insert_or_assign(std::string(data.key), build_manifest(data));
  }
  return tables;
}
