// The compiled-in configuration record: identity, the window list, and the
// security, build, packaging and plugin sections. Built once at start-up and
// only read afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/semver.h"
#include "web/url.h"

namespace quorila::config {

enum class Theme { Light, Dark };
enum class TitleBarStyle { Visible, Transparent, Overlay };
enum class ScrollBarStyle { Default, FluentOverlay };
enum class BackgroundThrottling { Disabled, Suspend, Throttle };
// What happens when a page asks for a new window.
enum class NewWindowPolicy { AllowDefault, OpenShellWindow, Deny };

struct Position {
  double x = 0;
  double y = 0;
};

struct Color {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
};

struct PreventOverflow {
  double margin_width = 0;
  double margin_height = 0;
};

struct WindowEffects {
  std::vector<std::string> effects;
};

// A window's page: an external address, or a path inside the application
// (served from the local origin).
struct WindowUrl {
  std::optional<web::Url> external;  // set for an external address
  std::string app_path;              // used when `external` is empty

  bool is_external() const { return external.has_value(); }
};

using Identifier16 = std::array<std::uint8_t, 16>;

struct WindowEntry {
  std::string label;
  bool create = true;
  WindowUrl url;
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = true;
  bool center = false;
  std::optional<double> x;
  std::optional<double> y;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  std::optional<PreventOverflow> prevent_overflow;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title;
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  std::optional<std::string> window_classname;
  bool no_redirection_bitmap = false;
  std::optional<Theme> theme;
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  std::optional<Position> traffic_light_position;
  bool hidden_title = false;
  bool accept_first_mouse = false;
  std::optional<std::string> tabbing_identifier;
  std::optional<std::string> additional_browser_args;
  bool shadow = true;
  std::optional<WindowEffects> window_effects;
  bool incognito = false;
  std::optional<std::string> parent;
  std::optional<web::Url> proxy_url;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool browser_accelerator_keys = true;
  bool use_https_scheme = false;
  std::optional<bool> devtools;
  std::optional<Color> background_color;
  std::optional<BackgroundThrottling> background_throttling;
  bool javascript_disabled = false;
  bool allow_link_preview = true;
  bool disable_input_accessory_view = false;
  std::optional<std::string> data_directory;  // UTF-8 path
  std::optional<Identifier16> data_store_identifier;
  std::optional<Identifier16> profile_identifier;
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::Default;
  bool limit_navigations_to_app_bound_domains = false;
  std::optional<std::string> activity_name;
  std::optional<std::string> created_by_activity_name;
  std::optional<std::string> requested_by_scene_identifier;
  bool general_autofill_enabled = true;
  NewWindowPolicy on_new_window = NewWindowPolicy::AllowDefault;
};

struct SecurityConfig {
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  bool freeze_prototype = false;
  bool dangerous_disable_asset_csp_modification = false;
  bool asset_protocol_enabled = false;
  bool isolation = false;  // no isolation layer between pages and the host
  std::vector<std::string> capabilities;
  std::map<std::string, std::string> headers;
};

struct AppSection {
  std::vector<WindowEntry> windows;
  SecurityConfig security;
  bool with_global_api = false;
  bool private_api = false;
  bool enable_app_id = false;
  bool tray_icon = false;
};

struct BuildSection {
  std::string frontend_dist;  // folder the local pages are taken from at build time
};

struct BundleSection {
  bool active = false;
  std::vector<std::string> icons;
};

struct AppConfig {
  std::optional<std::string> product_name;
  std::optional<std::string> version;
  std::string identifier;
  AppSection app;
  BuildSection build;
  BundleSection bundle;
  std::map<std::string, std::string> plugins;  // per-plugin settings (none)
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string package_name;
  std::string authors;
  std::string description;
};

// The service's address, fixed when the program is built.
std::string_view service_url_text();

// Builds the record with every value the program ships with. Fails only if a
// compiled-in constant does not parse, which a correct build rules out.
Result<AppConfig> make_app_config();
Result<PackageInfo> make_package_info(const AppConfig& config);

}  // namespace quorila::config
