#include "shell/win32/webview2_environment.h"

#include <windows.h>

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <string>

#include "base/os_error.h"
#include "base/wide.h"

namespace quorila::shell::webview2 {
namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool is_folder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::optional<std::string> local_app_data_folder() {
  PWSTR path = nullptr;
  const HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path);
  std::optional<std::string> folder;
  if (SUCCEEDED(result) && path && *path) folder = narrow(path);
  CoTaskMemFree(path);
  return folder;
}

Result<void> create_folder_with_parents(const std::wstring& folder) {
  std::wstring path = folder;
  // "C:\a\b\" is "C:\a\b"; a root keeps its separator.
  while (path.size() > 1 && is_separator(path.back()) && path[path.size() - 2] != L':') {
    path.pop_back();
  }
  if (path.empty()) return make_error(os_error_text(ERROR_PATH_NOT_FOUND));
  if (is_folder(path)) return {};
  const std::size_t cut = path.find_last_of(L"\\/");
  if (cut != std::wstring::npos && cut > 0) {
    // The parent's own failure shows up below, as the system reports it for
    // this folder.
    (void)create_folder_with_parents(path.substr(0, cut + (path[cut - 1] == L':' ? 1 : 0)));
  }
  if (CreateDirectoryW(path.c_str(), nullptr)) return {};
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS && is_folder(path)) return {};
  return make_error(os_error_text(static_cast<long>(error)));
}

Result<std::wstring> prepare_data_folder(const config::WindowEntry& entry,
                                         std::string_view identifier) {
  const std::optional<std::string> folder =
      shell::data_folder(entry, local_app_data_folder(), identifier, '\\');
  if (!folder) return std::wstring();
  std::wstring wide = widen(*folder);
  if (auto made = create_folder_with_parents(wide); !made) {
    return make_error("cannot create the folder " + *folder + ": " + made.error().message);
  }
  // A folder the user may not write to, or on a read-only disk, would leave
  // the engine failing later without a word: try a file in it now.
  const std::wstring probe = wide + L"\\.write-check-" + std::to_wstring(GetCurrentProcessId());
  HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return make_error("cannot write to the folder " + *folder + ": " +
                      os_error_text(static_cast<long>(error)));
  }
  CloseHandle(file);
  return wide;
}

std::wstring user_ui_language() {
  const LCID locale = MAKELCID(GetUserDefaultUILanguage(), SORT_DEFAULT);
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = L"";
  if (LCIDToLocaleName(locale, name, LOCALE_NAME_MAX_LENGTH, LOCALE_ALLOW_NEUTRAL_NAMES) <= 0) {
    return {};
  }
  return name;
}

EnvironmentSettings environment_settings(const config::WindowEntry& entry) {
  EnvironmentSettings settings;
  settings.browser_arguments = widen(shell::browser_arguments(entry));
  settings.language = user_ui_language();
  settings.target_compatible_browser_version = widen(shell::kTargetRuntimeVersion);
  settings.browser_extensions = entry.browser_extensions_enabled;
  settings.private_mode = entry.incognito;
  settings.settings = shell::engine_settings(entry);
  return settings;
}

}  // namespace quorila::shell::webview2
