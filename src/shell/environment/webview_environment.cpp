/*
 * Works out a web view's start-up values from its window entry, without calling the engine. The
 * functions keep no state and do not depend on each other, so they can be called in any order.
 * engine_settings returns its list in the order of application, and setting_name gives the
 * engine's name for each item.
 */
#include "shell/environment/webview_environment.h"

namespace quorila::shell {

std::string browser_arguments(const config::WindowEntry& entry) {
  // Even an empty string counts as given: it drops the fixed arguments and the entry's proxy too.
  if (entry.additional_browser_args) return *entry.additional_browser_args;
  std::string arguments = "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";
  // Media may always start without a click.
  arguments += " --autoplay-policy=no-user-gesture-required";
  if (entry.proxy_url) {
    const web::Url& proxy = *entry.proxy_url;
    const bool socks = proxy.scheme() == "socks5";
    // A port in the address wins. Any scheme but socks5 is written as http, so it also falls back
    // to 80.
    const std::uint16_t port = proxy.port_number().value_or(socks ? 1080 : 80);
    arguments += socks ? " --proxy-server=socks5://" : " --proxy-server=http://";
    arguments += proxy.hostname();
    arguments += ':';
    arguments += std::to_string(port);
  }
  return arguments;
}

std::optional<std::string> data_folder(const config::WindowEntry& entry,
                                       const std::optional<std::string>& base_folder,
                                       std::string_view identifier, char separator) {
  if (entry.data_directory && !entry.data_directory->empty()) return *entry.data_directory;
  // Without an identifier the result would be the base folder itself, so none is returned.
  if (!base_folder || base_folder->empty() || identifier.empty()) return std::nullopt;
  std::string folder = *base_folder;
  // With '/' and "app", both "/data" and "/data/" give "/data/app".
  if (folder.back() != separator) folder += separator;
  folder += identifier;
  return folder;
}

std::string_view setting_name(EngineSetting setting) {
  switch (setting) {
    case EngineSetting::StatusBar:
      return "IsStatusBarEnabled";
    case EngineSetting::DefaultContextMenus:
      return "AreDefaultContextMenusEnabled";
    case EngineSetting::ZoomControl:
      return "IsZoomControlEnabled";
    case EngineSetting::DevTools:
      return "AreDevToolsEnabled";
    case EngineSetting::Scripts:
      return "IsScriptEnabled";
    case EngineSetting::UserAgent:
      return "UserAgent";
    case EngineSetting::BrowserAcceleratorKeys:
      return "AreBrowserAcceleratorKeysEnabled";
    case EngineSetting::GeneralAutofill:
      return "IsGeneralAutofillEnabled";
    case EngineSetting::PinchZoom:
      return "IsPinchZoomEnabled";
    case EngineSetting::SwipeNavigation:
      return "IsSwipeNavigationEnabled";
    case EngineSetting::NonClientRegionSupport:
      return "IsNonClientRegionSupportEnabled";
  }
  // Reached only by a value outside the enumerators. With no default case, compilers can warn when
  // a new enumerator is not handled.
  return "";
}

std::vector<SettingValue> engine_settings(const config::WindowEntry& entry) {
  // Developer tools stay off unless the entry turns them on.
  std::vector<SettingValue> settings = {
      {EngineSetting::StatusBar, false, {}},
      {EngineSetting::DefaultContextMenus, true, {}},
      {EngineSetting::ZoomControl, entry.zoom_hotkeys_enabled, {}},
      {EngineSetting::DevTools, entry.devtools.value_or(false), {}},
      {EngineSetting::Scripts, !entry.javascript_disabled, {}},
  };
  // The value travels in `text`; `enabled` means nothing for this setting. Optional entries shift
  // those after them, so find a setting by its enumerator, not its position.
  if (entry.user_agent) settings.push_back({EngineSetting::UserAgent, false, *entry.user_agent});
  if (!entry.browser_accelerator_keys) {
    settings.push_back({EngineSetting::BrowserAcceleratorKeys, false, {}});
  }
  settings.push_back({EngineSetting::GeneralAutofill, entry.general_autofill_enabled, {}});
  // One entry field governs both this and ZoomControl.
  settings.push_back({EngineSetting::PinchZoom, entry.zoom_hotkeys_enabled, {}});
  settings.push_back({EngineSetting::SwipeNavigation, false, {}});
  settings.push_back({EngineSetting::NonClientRegionSupport, true, {}});
  return settings;
}

}  // namespace quorila::shell
