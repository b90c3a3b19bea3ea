// How the WebView2 runtime is started for a window: the environment's
// options and the web view's settings, from the window entry and the
// application identifier, and the data folder, made before the first web
// view. The engine-free rules live in shell/environment/webview_environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "config/app_config.h"
#include "shell/environment/webview_environment.h"

namespace quorila::shell::webview2 {

struct EnvironmentSettings {
  // Empty: the runtime's own default place.
  std::wstring user_data_folder;
  std::wstring browser_arguments;
  // A locale name ("en-US", or a neutral one such as "de"); empty: the runtime's choice.
  std::wstring language;
  std::wstring target_compatible_browser_version;
  bool browser_extensions = false;
  // The controller's profile: the default one, private only when asked for.
  bool private_mode = false;
  std::vector<shell::SettingValue> settings;
};

// The user's local application-data folder (the known folder LocalAppData),
// or nothing when the system cannot name it.
std::optional<std::string> local_app_data_folder();

// Creates `folder` and any missing parents. An existing folder is fine; a
// failure is the system's error text.
Result<void> create_folder_with_parents(const std::wstring& folder);

// The data folder of a window's web view (see shell::data_folder),
// created with its parents; empty when the runtime is to choose.
Result<std::wstring> prepare_data_folder(const config::WindowEntry& entry,
                                         std::string_view identifier);

// The user's default user-interface language as a locale name; empty when
// the system has none to give.
std::wstring user_ui_language();

// Everything but the data folder, from the window entry.
EnvironmentSettings environment_settings(const config::WindowEntry& entry);

}  // namespace quorila::shell::webview2
