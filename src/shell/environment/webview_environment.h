// How a window's web view engine is started and set up, decided from the
// window entry alone: the browser arguments, the data folder, the engine
// version the program is built for, and the engine settings in the order
// they are applied. The backends turn these values into engine calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.h"

namespace quorila::shell {

// The oldest engine runtime the program works with.
inline constexpr std::string_view kTargetRuntimeVersion = "145.0.3800.47";

// The engine's command-line arguments. A window's own additional arguments
// replace everything; otherwise the fixed arguments, then the window's proxy
// as "--proxy-server=http://host:port" or "socks5://host:port" (a proxy
// without a port gets its scheme's usual one: 80 for http, 1080 for socks5).
std::string browser_arguments(const config::WindowEntry& entry);

// Where the web view keeps its browsing data: the window's own data folder
// when it names one; else `identifier` inside `base_folder` (the user's
// local application-data folder), joined with `separator`; else none, and
// the engine picks its own place.
std::optional<std::string> data_folder(const config::WindowEntry& entry,
                                       const std::optional<std::string>& base_folder,
                                       std::string_view identifier, char separator);

// The engine settings the shell sets, named as the WebView2 runtime names them.
enum class EngineSetting {
  StatusBar,
  DefaultContextMenus,
  ZoomControl,
  DevTools,
  Scripts,
  UserAgent,
  BrowserAcceleratorKeys,
  GeneralAutofill,
  PinchZoom,
  SwipeNavigation,
  NonClientRegionSupport,
};

std::string_view setting_name(EngineSetting setting);

struct SettingValue {
  EngineSetting setting;
  bool enabled = false;  // switches
  std::string text;      // the user agent

  friend bool operator==(const SettingValue&, const SettingValue&) = default;
};

// The settings of a window's web view, in the order they are applied. The
// user agent is set only when the window names one, and the accelerator
// keys are touched only to switch them off; everything else is always set.
std::vector<SettingValue> engine_settings(const config::WindowEntry& entry);

}  // namespace quorila::shell
