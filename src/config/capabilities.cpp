/*
 * Holds the static catalogue of page-callable commands and decides which grants apply to a call.
 * The tables at the top are expanded by build_catalogue into permission groups, each command
 * yielding an "allow-" and a "deny-" permission. A CapabilitySet owns that catalogue together with
 * the grant tables it was given. The catalogue serves the name lookups and expand_set, while
 * grants() consults only the grant tables, under the mutex, and lets a denial override allowances.
 * Window labels, webview labels and page URLs are all compared through matches_pattern.
 */
#include "config/capabilities.h"

#include <algorithm>
#include <array>
#include <utility>

namespace quorila::config {
namespace {

using Names = std::span<const std::string_view>;

// Commands are spelled with underscores here; the default lists further down use the hyphenated
// permission names made from them. A new command needs an entry here before its permissions exist.
constexpr std::string_view kAppCommands[] = {
    "app_hide",
    "app_show",
    "bundle_type",
    "default_window_icon",
    "exit",
    "fetch_data_store_identifiers",
    "fetch_profile_identifiers",
    "identifier",
    "name",
    "register_listener",
    "remove_data_store",
    "remove_listener",
    "remove_profile",
    "set_app_theme",
    "set_dock_visibility",
    "supports_multiple_windows",
    "shell_version",
    "version",
};
constexpr std::string_view kEventCommands[] = {"emit", "emit_to", "listen", "unlisten"};
constexpr std::string_view kImageCommands[] = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::string_view kMenuCommands[] = {
    "append",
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
    "text",
};
constexpr std::string_view kPathCommands[] = {
    "basename",  "dirname", "extname",           "is_absolute",          "join",
    "normalize", "resolve", "resolve_directory", "resolve_external_bin",
};
constexpr std::string_view kResourcesCommands[] = {"close"};
constexpr std::string_view kTrayCommands[] = {
    "get_by_id",
    "new",
    "remove_by_id",
    "set_icon",
    "set_icon_as_template",
    "set_icon_templated",
    "set_icon_with_as_template",
    "set_menu",
    "set_native_icon",
    "set_show_menu_on_left_click",
    "set_show_menu_on_right_click",
    "set_temp_dir_path",
    "set_title",
    "set_tooltip",
    "set_visible",
    "show_menu",
};
constexpr std::string_view kWebviewCommands[] = {
    "clear_all_browsing_data",
    "create_webview",
    "create_webview_window",
    "get_all_webviews",
    "internal_toggle_devtools",
    "print",
    "reparent",
    "set_webview_auto_resize",
    "set_webview_background_color",
    "set_webview_focus",
    "set_webview_position",
    "set_webview_size",
    "set_webview_zoom",
    "webview_close",
    "webview_hide",
    "webview_position",
    "webview_show",
    "webview_size",
};
constexpr std::string_view kWindowCommands[] = {
    "activity_name",
    "available_monitors",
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
    "scene_identifier",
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
    "set_fullscreen_on_monitor",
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
    "unminimize",
};
constexpr std::string_view kOpenerCommands[] = {"open_path", "open_url", "reveal_item_in_dir"};

// These members name the default sets of other groups, not permissions. Their colons tell
// expand_set to leave them unprefixed.
constexpr std::string_view kCoreDefault[] = {
    "core:path:default",      "core:event:default", "core:window:default",
    "core:webview:default",   "core:app:default",   "core:image:default",
    "core:resources:default", "core:menu:default",  "core:tray:default",
};
// Leaves out commands such as "exit", "app_hide" and "remove_profile", so those need a permission
// named outside the default set.
constexpr std::string_view kAppDefault[] = {
    "allow-version",         "allow-name",
    "allow-shell-version",   "allow-identifier",
    "allow-bundle-type",     "allow-register-listener",
    "allow-remove-listener", "allow-supports-multiple-windows",
};
constexpr std::string_view kEventDefault[] = {"allow-listen", "allow-unlisten", "allow-emit",
                                              "allow-emit-to"};
constexpr std::string_view kImageDefault[] = {"allow-new", "allow-from-bytes", "allow-from-path",
                                              "allow-rgba", "allow-size"};
constexpr std::string_view kMenuDefault[] = {
    "allow-new",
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
    "allow-set-icon",
};
constexpr std::string_view kPathDefault[] = {
    "allow-resolve-directory",
    "allow-resolve-external-bin",
    "allow-resolve",
    "allow-normalize",
    "allow-join",
    "allow-dirname",
    "allow-extname",
    "allow-basename",
    "allow-is-absolute",
};
constexpr std::string_view kResourcesDefault[] = {"allow-close"};
constexpr std::string_view kTrayDefault[] = {
    "allow-new",
    "allow-get-by-id",
    "allow-remove-by-id",
    "allow-set-icon",
    "allow-set-menu",
    "allow-set-tooltip",
    "allow-set-title",
    "allow-set-visible",
    "allow-set-temp-dir-path",
    "allow-set-icon-templated",
    "allow-set-native-icon",
    "allow-set-show-menu-on-left-click",
    "allow-set-show-menu-on-right-click",
    "allow-show-menu",
    "allow-set-icon-as-template",
    "allow-set-icon-with-as-template",
};
// A small part of the webview commands: creating, closing, moving and resizing webviews are not in
// the default.
constexpr std::string_view kWebviewDefault[] = {"allow-get-all-webviews", "allow-webview-position",
                                                "allow-webview-size",
                                                "allow-internal-toggle-devtools"};
// Commands that change a window, such as "close", "set_size" and "show", are left out;
// "internal_toggle_maximize" is the one toggle included.
constexpr std::string_view kWindowDefault[] = {
    "allow-get-all-windows",    "allow-scale-factor",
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
    "allow-is-always-on-top",   "allow-activity-name",
    "allow-scene-identifier",   "allow-internal-toggle-maximize",
};
// "allow-default-urls" matches no command; build_catalogue adds that permission by hand.
// "open_path" is not in the default.
constexpr std::string_view kOpenerDefault[] = {"allow-open-url", "allow-reveal-item-in-dir",
                                               "allow-default-urls"};

// One row of the static catalogue. It holds only views of the arrays above, which live as long as
// the program, so rows can be constexpr and spans of them can be handed out.
struct GroupData {
  std::string_view key;
  Names commands;
  // Permission identifiers without the group's prefix, or qualified set names. An identifier must
  // be spelled exactly as build_catalogue generates it, with hyphens for underscores.
  Names default_members;
};

// The array length is part of the type: adding a group means raising it, and too large a number
// would leave rows with an empty key. "core" has no commands of its own, so it contributes only a
// default set.
constexpr std::array<GroupData, 11> kGroups = {{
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
    {"opener", kOpenerCommands, kOpenerDefault},
}};

// Turns a command into the form used in permission names: "set_as_app_menu" becomes
// "set-as-app-menu".
std::string hyphenated(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// Expands the static rows into owned strings and maps. It reads nothing but kGroups, so each call
// yields an equal catalogue.
std::map<std::string, PermissionGroup, std::less<>> build_catalogue() {
  std::map<std::string, PermissionGroup, std::less<>> groups;
  for (const GroupData& data : kGroups) {
    PermissionGroup group;
    group.key = std::string(data.key);
    for (std::string_view command : data.commands) {
      group.commands.emplace_back(command);
      // The two permissions differ in which list carries the command. For "emit_to" the
      // identifiers are "allow-emit-to" and "deny-emit-to", while the lists keep the underscore
      // spelling.
      Permission allow{"allow-" + hyphenated(command), {std::string(command)}, {}, {}, {}};
      Permission deny{"deny-" + hyphenated(command), {}, {std::string(command)}, {}, {}};
      group.permissions.emplace(allow.identifier, std::move(allow));
      group.permissions.emplace(deny.identifier, std::move(deny));
    }
    if (data.key == "opener") {
      // This permission enables no command; it only carries a scope of URL patterns. The scope
      // starts as an engaged, empty vector because the loop below appends through it.
      Permission urls{"allow-default-urls", {}, {}, std::vector<nlohmann::json>{}, std::nullopt};
      for (const char* pattern : {"mailto:*", "tel:*", "http://*", "https://*"}) {
        urls.scope_allowed->push_back(nlohmann::json{{"url", pattern}});
      }
      group.permissions.emplace(urls.identifier, std::move(urls));
    }
    group.default_set.identifier = "default";
    for (std::string_view member : data.default_members) {
      group.default_set.members.emplace_back(member);
    }
    // std::move is only a cast here: the map entry copies the key before it moves the group that
    // holds it, so the key is still intact when read.
    groups.emplace(group.key, std::move(group));
  }
  return groups;
}

// Tells whether a grant covers the calling window or webview and the page's origin. One label
// match is enough, and an empty pattern list matches nothing, so a grant that lists neither
// windows nor webviews does not apply to a call.
bool applies(const Grant& grant, const GrantQuery& query) {
  const auto any_match = [](const std::vector<std::string>& patterns, std::string_view text) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& p) { return matches_pattern(p, text); });
  };
  if (!any_match(grant.windows, query.window_label) &&
      !any_match(grant.webviews, query.webview_label)) {
    return false;
  }
  // For local pages the flag alone decides and the URL is not looked at. For other origins the
  // flag is ignored and the page's URL must match one of the remote patterns.
  if (query.origin == OriginClass::Local) return grant.local;
  return any_match(grant.remote_urls, query.page_url);
}

}  // namespace

// Kept on the heap behind a pointer, so references and pointers into the groups stay valid when
// the owning CapabilitySet is moved.
struct CapabilitySet::Data {
  std::map<std::string, PermissionGroup, std::less<>> groups;
  GrantTables grants;
};

// The whole text must match, not just a part of it. "*" stands for a run of characters, possibly
// empty, and cannot be escaped; everything else is compared exactly, including case.
bool matches_pattern(std::string_view pattern, std::string_view text) {
  // Greedy matching with one back-up point: the last "*" seen.
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    // Tested before the literal comparison, so a "*" in the pattern acts as a wildcard even where
    // the text has a "*" too.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // Lets the last "*" take one more character and retries what follows it. With "a*bc" and
      // "abbc", the "*" first takes nothing and "c" fails against the second "b"; then it takes
      // one "b" and "bc" fits. Earlier stars need no retry, since the last one can absorb the same
      // characters.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up here, so what is left of the pattern may only have been stars.
  return p == pattern.size();
}

// An empty span means either an unknown key or a group without commands, such as "core". The views
// point at static data and need no CapabilitySet to stay alive.
std::span<const std::string_view> catalogue_commands(std::string_view group_key) {
  for (const GroupData& data : kGroups) {
    if (data.key == group_key) return data.commands;
  }
  return {};
}

CapabilitySet::CapabilitySet() : CapabilitySet(GrantTables{}) {}
// A std::mutex cannot be moved, so it sits behind a pointer to keep the set movable. A moved-from
// set has neither data nor mutex and may only be assigned to or destroyed.
CapabilitySet::CapabilitySet(GrantTables grants)
    : data_(std::make_unique<Data>(Data{build_catalogue(), std::move(grants)})),
      mutex_(std::make_unique<std::mutex>()) {}
// The moves and the destructor are defaulted here, after Data is defined, because unique_ptr needs
// the complete type to delete it.
CapabilitySet::CapabilitySet(CapabilitySet&& other) noexcept = default;
CapabilitySet& CapabilitySet::operator=(CapabilitySet&& other) noexcept = default;
CapabilitySet::~CapabilitySet() = default;

const std::map<std::string, PermissionGroup, std::less<>>& CapabilitySet::groups() const {
  return data_->groups;
}

// The transparent comparator lets the map search by string_view without building a string. The
// result is owned by this set, and is null for an unknown key.
const PermissionGroup* CapabilitySet::group(std::string_view key) const {
  const auto it = data_->groups.find(key);
  return it == data_->groups.end() ? nullptr : &it->second;
}

// Counts individual permissions, allow and deny separately; the default sets are not counted.
std::size_t CapabilitySet::permission_count() const {
  std::size_t count = 0;
  for (const auto& [key, group] : data_->groups) count += group.permissions.size();
  return count;
}

// Expands one level only: a member that names another set is returned as that name, and the caller
// has to expand it in turn.
Result<std::vector<std::string>> CapabilitySet::expand_set(std::string_view qualified_set) const {
  // Group keys may contain colons themselves, so the last one divides: "core:window:default" is
  // group "core:window" and set "default".
  const std::size_t colon = qualified_set.rfind(':');
  if (colon == std::string_view::npos) {
    return make_error("not a qualified permission set: " + std::string(qualified_set));
  }
  const std::string_view key = qualified_set.substr(0, colon);
  const std::string_view identifier = qualified_set.substr(colon + 1);
  const PermissionGroup* found = group(key);
  if (found == nullptr) return make_error("no permission group " + std::string(key));
  const PermissionSet* set = nullptr;
  if (identifier == found->default_set.identifier) {
    set = &found->default_set;
  } else if (const auto it = found->sets.find(identifier); it != found->sets.end()) {
    set = &it->second;
  }
  if (set == nullptr) return make_error("no permission set " + std::string(qualified_set));
  std::vector<std::string> members;
  // In "core:resources" the member "allow-close" becomes "core:resources:allow-close", while
  // "core:path:default" in "core" is kept as it is.
  for (const std::string& member : set->members) {
    // Qualified members name a set of another group and carry a colon.
    members.push_back(member.find(':') == std::string::npos ? found->key + ":" + member : member);
  }
  return members;
}

bool CapabilitySet::has_app_permissions() const { return group(kAppAclKey) != nullptr; }

// Returns copies of the grants that apply, so the caller can use them after the lock is released.
// An empty result does not tell a denied command from one that was never granted.
std::vector<Grant> CapabilitySet::grants(std::string_view group_key_or_app,
                                         std::string_view command, const GrantQuery& query) const {
  const std::lock_guard lock(*mutex_);
  // A missing group and a missing command both give null. The pointer leads into the tables and is
  // used only while the lock is held.
  const auto lookup = [&](const std::map<std::string, GrantTables::ByCommand, std::less<>>& table)
      -> const std::vector<Grant>* {
    const auto group_it = table.find(group_key_or_app);
    if (group_it == table.end()) return nullptr;
    const auto command_it = group_it->second.find(command);
    return command_it == group_it->second.end() ? nullptr : &command_it->second;
  };
  // Denials are checked first, and a single one that applies ends the search, however many
  // allowances would match.
  if (const std::vector<Grant>* denials = lookup(data_->grants.denied)) {
    for (const Grant& denial : *denials) {
      if (applies(denial, query)) return {};
    }
  }
  std::vector<Grant> matching;
  if (const std::vector<Grant>* allowances = lookup(data_->grants.allowed)) {
    for (const Grant& allowance : *allowances) {
      if (applies(allowance, query)) matching.push_back(allowance);
    }
  }
  return matching;
}

CapabilitySet make_capability_set() { return CapabilitySet(); }

}  // namespace quorila::config
