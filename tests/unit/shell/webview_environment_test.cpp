// How the web view engine is started and set up: browser arguments, the data
// folder and the settings, decided from the window entry.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "shell/environment/webview_environment.h"
#include "web/url.h"

namespace quorila::shell {
namespace {

constexpr char kDefaultArguments[] =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
    "--autoplay-policy=no-user-gesture-required";

// The program's own main window entry, as compiled in.
config::WindowEntry main_entry() {
  auto made = config::make_app_config();
  EXPECT_TRUE(made.ok());
  return made.value().app.windows.at(0);
}

web::Url url(const char* text) {
  auto parsed = web::Url::parse(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.value();
}

struct EntryCase {
  const char* what;
  std::function<void(config::WindowEntry&)> change;
  std::string expected;
};

TEST(BrowserArguments, FixedArgumentsProxyAndReplacement) {
  const std::vector<EntryCase> cases = {
      {"as configured", [](auto&) {}, kDefaultArguments},
      {"http proxy", [](auto& e) { e.proxy_url = url("http://proxy.example:3128/"); },
       std::string(kDefaultArguments) + " --proxy-server=http://proxy.example:3128"},
      {"http proxy on its default port",
       [](auto& e) { e.proxy_url = url("http://proxy.example/"); },
       std::string(kDefaultArguments) + " --proxy-server=http://proxy.example:80"},
      {"socks5 proxy", [](auto& e) { e.proxy_url = url("socks5://10.0.0.1:9050"); },
       std::string(kDefaultArguments) + " --proxy-server=socks5://10.0.0.1:9050"},
      {"socks5 proxy without a port", [](auto& e) { e.proxy_url = url("socks5://proxy.example"); },
       std::string(kDefaultArguments) + " --proxy-server=socks5://proxy.example:1080"},
      {"credentials, path and query of the proxy are not passed",
       [](auto& e) { e.proxy_url = url("http://user:secret@proxy.example:8080/p?q=1"); },
       std::string(kDefaultArguments) + " --proxy-server=http://proxy.example:8080"},
      {"IPv6 proxy", [](auto& e) { e.proxy_url = url("http://[::1]:3128/"); },
       std::string(kDefaultArguments) + " --proxy-server=http://[::1]:3128"},
      {"own arguments replace everything", [](auto& e) { e.additional_browser_args = "--mine"; },
       "--mine"},
      {"own arguments replace the proxy too",
       [](auto& e) {
         e.additional_browser_args = "--a --b=1";
         e.proxy_url = url("http://proxy.example:3128/");
       },
       "--a --b=1"},
      {"empty own arguments leave none", [](auto& e) { e.additional_browser_args = ""; }, ""},
  };
  for (const auto& c : cases) {
    config::WindowEntry entry = main_entry();
    c.change(entry);
    EXPECT_EQ(browser_arguments(entry), c.expected) << c.what;
  }
}

TEST(DataFolder, OwnFolderElseIdentifierInTheBaseFolderElseNone) {
  struct Case {
    const char* what;
    std::optional<std::string> own;
    std::optional<std::string> base;
    std::string identifier;
    char separator;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"identifier in the base folder", std::nullopt, "C:\\Users\\u\\AppData\\Local",
       "com.brisen.quorila", '\\', "C:\\Users\\u\\AppData\\Local\\com.brisen.quorila"},
      {"base folder ending in a separator", std::nullopt, "C:\\", "com.brisen.quorila", '\\',
       "C:\\com.brisen.quorila"},
      {"forward slashes", std::nullopt, "/home/u/.local/share", "com.brisen.quorila", '/',
       "/home/u/.local/share/com.brisen.quorila"},
      {"own folder wins", "D:\\data", "C:\\Local", "com.brisen.quorila", '\\', "D:\\data"},
      {"own folder without a base folder", "D:\\data", std::nullopt, "com.brisen.quorila", '\\',
       "D:\\data"},
      {"empty own folder counts as none", "", "C:\\Local", "com.brisen.quorila", '\\',
       "C:\\Local\\com.brisen.quorila"},
      {"no base folder", std::nullopt, std::nullopt, "com.brisen.quorila", '\\', std::nullopt},
      {"empty base folder", std::nullopt, "", "com.brisen.quorila", '\\', std::nullopt},
      {"no identifier", std::nullopt, "C:\\Local", "", '\\', std::nullopt},
  };
  for (const auto& c : cases) {
    config::WindowEntry entry = main_entry();
    entry.data_directory = c.own;
    EXPECT_EQ(data_folder(entry, c.base, c.identifier, c.separator), c.expected) << c.what;
  }
}

// The settings as one line: "Name=on|off|text" in the order they are applied.
std::string describe(const std::vector<SettingValue>& settings) {
  std::string text;
  for (const auto& s : settings) {
    if (!text.empty()) text += ' ';
    text += setting_name(s.setting);
    text += '=';
    text += s.setting == EngineSetting::UserAgent ? s.text : (s.enabled ? "on" : "off");
  }
  return text;
}

TEST(EngineSettings, ValuesAndOrder) {
  const std::vector<EntryCase> cases = {
      {"as configured", [](auto&) {},
       "IsStatusBarEnabled=off AreDefaultContextMenusEnabled=on IsZoomControlEnabled=off "
       "AreDevToolsEnabled=off IsScriptEnabled=on IsGeneralAutofillEnabled=on "
       "IsPinchZoomEnabled=off IsSwipeNavigationEnabled=off IsNonClientRegionSupportEnabled=on"},
      {"zoom keys switch both zooms on", [](auto& e) { e.zoom_hotkeys_enabled = true; },
       "IsStatusBarEnabled=off AreDefaultContextMenusEnabled=on IsZoomControlEnabled=on "
       "AreDevToolsEnabled=off IsScriptEnabled=on IsGeneralAutofillEnabled=on "
       "IsPinchZoomEnabled=on IsSwipeNavigationEnabled=off IsNonClientRegionSupportEnabled=on"},
      {"user agent after scripts, accelerator keys off after it",
       [](auto& e) {
         e.user_agent = "Agent/1.0";
         e.browser_accelerator_keys = false;
       },
       "IsStatusBarEnabled=off AreDefaultContextMenusEnabled=on IsZoomControlEnabled=off "
       "AreDevToolsEnabled=off IsScriptEnabled=on UserAgent=Agent/1.0 "
       "AreBrowserAcceleratorKeysEnabled=off IsGeneralAutofillEnabled=on IsPinchZoomEnabled=off "
       "IsSwipeNavigationEnabled=off IsNonClientRegionSupportEnabled=on"},
      {"developer tools, scripts and autofill follow the entry",
       [](auto& e) {
         e.devtools = true;
         e.javascript_disabled = true;
         e.general_autofill_enabled = false;
       },
       "IsStatusBarEnabled=off AreDefaultContextMenusEnabled=on IsZoomControlEnabled=off "
       "AreDevToolsEnabled=on IsScriptEnabled=off IsGeneralAutofillEnabled=off "
       "IsPinchZoomEnabled=off IsSwipeNavigationEnabled=off IsNonClientRegionSupportEnabled=on"},
      {"developer tools explicitly off", [](auto& e) { e.devtools = false; },
       "IsStatusBarEnabled=off AreDefaultContextMenusEnabled=on IsZoomControlEnabled=off "
       "AreDevToolsEnabled=off IsScriptEnabled=on IsGeneralAutofillEnabled=on "
       "IsPinchZoomEnabled=off IsSwipeNavigationEnabled=off IsNonClientRegionSupportEnabled=on"},
  };
  for (const auto& c : cases) {
    config::WindowEntry entry = main_entry();
    c.change(entry);
    EXPECT_EQ(describe(engine_settings(entry)), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace quorila::shell
