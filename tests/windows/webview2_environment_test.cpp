// What the Windows program sets up before its web view exists: the data
// folder (made with its parents, in the user's local application-data
// folder), the environment's options from the window entry, and the
// missing-runtime dialog's set-up and link.
#include <windows.h>

#include <commctrl.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "base/os_error.h"
#include "base/wide.h"
#include "config/app_config.h"
#include "shell/environment/webview_environment.h"
#include "shell/win32/missing_runtime_dialog.h"
#include "shell/win32/webview2_environment.h"

namespace quorila::shell::webview2 {
namespace {

namespace fs = std::filesystem;

config::WindowEntry main_entry() {
  auto made = config::make_app_config();
  EXPECT_TRUE(made.ok());
  return made.value().app.windows.at(0);
}

// A fresh folder under the temporary folder, removed with everything in it.
class Scratch {
 public:
  explicit Scratch(const std::wstring& name) {
    path_ = fs::temp_directory_path() / (name + L"-" + std::to_wstring(GetCurrentProcessId()));
    std::error_code ignored;
    fs::remove_all(path_, ignored);
    fs::create_directories(path_);
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(DataFolder, CreatedWithItsParents) {
  const Scratch scratch(L"quorila-data-folder");
  const std::wstring base = scratch.path().wstring();
  struct Case {
    const char* what;
    std::wstring folder;
    std::wstring made;  // the folder that must exist afterwards
  };
  const std::vector<Case> cases = {
      {"missing parents", base + L"\\a\\b\\c", base + L"\\a\\b\\c"},
      {"existing folder", base + L"\\a\\b", base + L"\\a\\b"},
      {"trailing separator", base + L"\\d\\e\\", base + L"\\d\\e"},
      {"forward slashes", base + L"/f/g", base + L"\\f\\g"},
      {"non-ASCII name", base + L"\\\u00e9t\u00e9\\\u6570\u636e",
       base + L"\\\u00e9t\u00e9\\\u6570\u636e"},
  };
  for (const auto& c : cases) {
    const auto made = create_folder_with_parents(c.folder);
    EXPECT_TRUE(made) << c.what << ": " << (made ? "" : made.error().message);
    EXPECT_TRUE(fs::is_directory(c.made)) << c.what;
  }
}

TEST(DataFolder, FailuresAreTheSystemsErrors) {
  const Scratch scratch(L"quorila-data-folder-fail");
  const fs::path file = scratch.path() / L"file.txt";
  std::ofstream(file) << "not a folder";
  struct Case {
    const char* what;
    std::wstring folder;
    DWORD error;
  };
  const std::vector<Case> cases = {
      {"a file stands where the folder goes", file.wstring(), ERROR_ALREADY_EXISTS},
      {"a file stands where a parent goes", (file / L"sub" / L"data").wstring(),
       ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    config::WindowEntry entry = main_entry();
    entry.data_directory = narrow(c.folder);
    const auto prepared = prepare_data_folder(entry, "com.brisen.quorila");
    ASSERT_FALSE(prepared) << c.what;
    EXPECT_EQ(prepared.error().message, "cannot create the folder " + narrow(c.folder) + ": " +
                                            os_error_text(static_cast<long>(c.error)))
        << c.what;
  }
}

TEST(DataFolder, IdentifierInTheUsersLocalApplicationData) {
  PWSTR known = nullptr;
  ASSERT_TRUE(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known)));
  const fs::path local(known);
  CoTaskMemFree(known);
  ASSERT_EQ(local_app_data_folder(), narrow(local.wstring()));

  // An identifier of this run's own, so that the real program's folder is
  // never touched.
  const std::string identifier = "com.brisen.quorila.test-" + std::to_string(GetCurrentProcessId());
  const fs::path expected = local / widen(identifier);
  std::error_code ignored;
  fs::remove_all(expected, ignored);

  const auto prepared = prepare_data_folder(main_entry(), identifier);
  ASSERT_TRUE(prepared) << prepared.error().message;
  EXPECT_EQ(prepared.value(), expected.wstring());
  EXPECT_TRUE(fs::is_directory(expected));
  EXPECT_TRUE(fs::is_empty(expected)) << "the write check leaves nothing behind";
  fs::remove_all(expected, ignored);

  // A window's own folder takes the place of the identifier's.
  const Scratch scratch(L"quorila-own-data");
  config::WindowEntry own = main_entry();
  own.data_directory = narrow((scratch.path() / L"mine").wstring());
  const auto chosen = prepare_data_folder(own, identifier);
  ASSERT_TRUE(chosen) << chosen.error().message;
  EXPECT_EQ(chosen.value(), (scratch.path() / L"mine").wstring());
  EXPECT_TRUE(fs::is_directory(scratch.path() / L"mine"));
  EXPECT_FALSE(fs::exists(expected));

  // Without an identifier the runtime picks its own place: nothing is made.
  const auto none = prepare_data_folder(main_entry(), "");
  ASSERT_TRUE(none);
  EXPECT_EQ(none.value(), L"");
}

TEST(EnvironmentSettings, FromTheWindowEntry) {
  const std::wstring language = user_ui_language();
  ASSERT_FALSE(language.empty());
  EXPECT_NE(LocaleNameToLCID(language.c_str(), LOCALE_ALLOW_NEUTRAL_NAMES), 0u)
      << narrow(language) << " is not a locale name";

  struct Case {
    const char* what;
    std::function<void(config::WindowEntry&)> change;
    bool extensions;
    bool private_mode;
  };
  const std::vector<Case> cases = {
      {"as configured", [](auto&) {}, false, false},
      {"extensions on", [](auto& e) { e.browser_extensions_enabled = true; }, true, false},
      {"private", [](auto& e) { e.incognito = true; }, false, true},
  };
  for (const auto& c : cases) {
    config::WindowEntry entry = main_entry();
    c.change(entry);
    const EnvironmentSettings settings = environment_settings(entry);
    EXPECT_EQ(settings.browser_arguments, widen(shell::browser_arguments(entry))) << c.what;
    EXPECT_EQ(settings.language, language) << c.what;
    EXPECT_EQ(settings.target_compatible_browser_version, L"145.0.3800.47") << c.what;
    EXPECT_EQ(settings.browser_extensions, c.extensions) << c.what;
    EXPECT_EQ(settings.private_mode, c.private_mode) << c.what;
    EXPECT_EQ(settings.settings, shell::engine_settings(entry)) << c.what;
    EXPECT_EQ(settings.user_data_folder, L"") << c.what << ": the folder is made separately";
  }
}

TEST(MissingRuntimeDialog, ErrorTitleIconOneOkButtonEscapeAndTheLink) {
  const std::wstring link = win32::kRuntimeDownloadPage;
  const std::wstring text = win32::missing_runtime_text();
  EXPECT_EQ(text,
            L"Could not find the WebView2 Runtime.\n\n"
            L"Make sure it is installed or download it from <a href=\"" +
                link + L"\">" + link +
                L"</a>\n\n"
                L"You may have it installed on another user account, but it is not available for "
                L"this one.\n");
  EXPECT_TRUE(link.starts_with(L"https://developer.microsoft.com/")) << narrow(link);

  const TASKDIALOGCONFIG config = win32::missing_runtime_dialog(nullptr, text);
  EXPECT_EQ(config.cbSize, sizeof(TASKDIALOGCONFIG));
  EXPECT_EQ(config.hwndParent, nullptr);
  EXPECT_EQ(std::wstring(config.pszWindowTitle), L"Error");
  EXPECT_EQ(config.pszMainIcon, TD_ERROR_ICON);
  EXPECT_EQ(config.dwCommonButtons, TDCBF_OK_BUTTON);
  EXPECT_EQ(config.cButtons, 0u);
  // What the dialog shows of `text`, and how it closes, the display tests
  // see on the dialog itself (gui/missing_runtime_dialog_test.cpp).
  // Links work, and Escape (or the close box) closes the dialog.
  EXPECT_EQ(config.dwFlags,
            static_cast<TASKDIALOG_FLAGS>(TDF_ENABLE_HYPERLINKS | TDF_ALLOW_DIALOG_CANCELLATION));
  EXPECT_EQ(config.pszMainInstruction, nullptr);
  EXPECT_EQ(config.pszFooter, nullptr);
  ASSERT_NE(config.pfCallback, nullptr);
}

// The addresses the stand-in xdg-open was handed, one a line, read once
// `last` has arrived (or a generous while has passed). Every hand-off made
// before `last` has had its time by then.
std::vector<std::string> handed_over_until(const fs::path& log, const std::string& last) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::vector<std::string> lines;
  for (;;) {
    std::ifstream in(log, std::ios::binary);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    lines.clear();
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    if (std::find(lines.begin(), lines.end(), last) != lines.end()) return lines;
    if (std::chrono::steady_clock::now() > deadline) return lines;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TEST(MissingRuntimeDialog, ClickedLinkGoesToTheDefaultBrowser) {
  wchar_t log[MAX_PATH * 2] = {};
  if (!GetEnvironmentVariableW(L"QUORILA_FAKE_XDG_OPEN_LOG", log, MAX_PATH * 2)) {
    GTEST_SKIP() << "needs the stand-in xdg-open that the test run puts first on the path";
  }
  const fs::path log_path(log);
  std::error_code ignored;
  fs::remove(log_path, ignored);
  const std::wstring text = win32::missing_runtime_text();
  const TASKDIALOGCONFIG config = win32::missing_runtime_dialog(nullptr, text);
  // What the dialog hands its callback when the link is clicked.
  EXPECT_EQ(config.pfCallback(nullptr, TDN_HYPERLINK_CLICKED, 0,
                              reinterpret_cast<LPARAM>(win32::kRuntimeDownloadPage),
                              config.lpCallbackData),
            S_OK);
  const std::string page = narrow(win32::kRuntimeDownloadPage);
  EXPECT_EQ(handed_over_until(log_path, page), std::vector<std::string>{page});

  // A button, or a link notification without an address, is no link to
  // open. A link clicked afterwards is the last thing the system gets, and
  // the only one.
  fs::remove(log_path, ignored);
  EXPECT_EQ(config.pfCallback(nullptr, TDN_BUTTON_CLICKED, IDOK, 0, config.lpCallbackData), S_OK);
  EXPECT_EQ(config.pfCallback(nullptr, TDN_HYPERLINK_CLICKED, 0, 0, config.lpCallbackData), S_OK);
  const std::wstring control = L"https://elsewhere.example/positive-control";
  EXPECT_EQ(config.pfCallback(nullptr, TDN_HYPERLINK_CLICKED, 0,
                              reinterpret_cast<LPARAM>(control.c_str()), config.lpCallbackData),
            S_OK);
  EXPECT_EQ(handed_over_until(log_path, narrow(control)),
            std::vector<std::string>{narrow(control)});
}

}  // namespace
}  // namespace quorila::shell::webview2
