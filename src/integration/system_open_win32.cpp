// Windows: the shell opens addresses and files; folders are shown in
// Explorer, with the folder itself selected.
#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "base/os_error.h"
#include "base/wide.h"
#include "integration/command_line.h"
#include "integration/system_open.h"
#include "integration/windows_paths.h"

namespace quorila::integration {
namespace {

// The structure as the 64-bit shell expects it.
static_assert(sizeof(void*) != 8 || sizeof(SHELLEXECUTEINFOW) == 112);

struct ShellRequest {
  const wchar_t* verb = nullptr;
  const std::wstring* file = nullptr;
  const std::wstring* parameters = nullptr;
  const wchar_t* class_name = nullptr;
};

Result<void> shell_execute(const ShellRequest& request) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = 0;
  info.hwnd = nullptr;
  info.lpVerb = request.verb;
  info.lpFile = request.file->c_str();
  info.lpParameters = request.parameters ? request.parameters->c_str() : nullptr;
  info.lpDirectory = nullptr;
  info.nShow = SW_SHOWNORMAL;
  // Without SEE_MASK_CLASSNAME in fMask the shell does not read the class.
  info.lpClass = request.class_name;
  if (ShellExecuteExW(&info)) return {};
  return make_error(os_error_text(static_cast<long>(GetLastError())));
}

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (valid()) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

Handle open_for_attributes(const std::wstring& path, DWORD extra_flags) {
  return Handle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | extra_flags, nullptr));
}

// Whether the path itself (not what it leads to) is a symbolic link or a
// junction. When that cannot be told, it is taken as one.
bool is_name_surrogate(const std::wstring& path) {
  const Handle file = open_for_attributes(path, FILE_FLAG_OPEN_REPARSE_POINT);
  if (!file.valid()) return true;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return true;
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(file.get(), FileAttributeTagInfo, &tag, sizeof tag)) {
    return true;
  }
  return IsReparseTagNameSurrogate(tag.ReparseTag) != 0;
}

// Whether `path` is an existing folder (following links on the way) that is
// not itself a link.
bool is_folder_to_show(const std::wstring& path) {
  {
    const Handle target = open_for_attributes(path, 0);
    if (!target.valid()) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(target.get(), &info)) return false;
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  }
  return !is_name_surrogate(path);
}

std::optional<std::wstring> full_path(const std::wstring& path) {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length =
        GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (length == 0) return std::nullopt;
    // On success the length leaves out the terminator; when the buffer is
    // too small it is the size needed, terminator included.
    if (length < buffer.size()) return std::wstring(buffer.data(), length);
    buffer.resize(length);
  }
}

std::optional<std::wstring> absolute_folder_path(const std::wstring& path) {
  if (has_verbatim_prefix(path)) return without_verbatim_prefix(path);
  auto absolute = full_path(path);
  if (!absolute) return std::nullopt;
  return without_verbatim_prefix(*absolute);
}

bool show_folder(const std::wstring& path) {
  const auto absolute = absolute_folder_path(path);
  if (!absolute) return false;
  // The shell needs COM on this thread. It is left initialised: the shell
  // may go on using the thread's apartment after the call returns.
  (void)CoInitialize(nullptr);
  PIDLIST_ABSOLUTE list = ILCreateFromPathW(absolute->c_str());
  if (!list) return false;
  // The folder's own list doubles as the one item to select.
  auto item = reinterpret_cast<PCUITEMID_CHILD>(list);
  const HRESULT result = SHOpenFolderAndSelectItems(list, 1, &item, 0);
  ILFree(list);
  // S_FALSE is success too (Wine's shell answers so): only a failure may
  // fall back to a second window through "explore".
  return SUCCEEDED(result);
}

// Where the existing item at the absolute path `absolute` is.
Result<FileLocation> located(const std::wstring& absolute) {
  if (GetFileAttributesW(absolute.c_str()) == INVALID_FILE_ATTRIBUTES) {
    return make_error("path doesn't exist");
  }
  std::wstring folder = windows_parent_path(absolute);
  if (folder == absolute) folder.clear();
  return FileLocation{narrow(absolute), narrow(folder)};
}

}  // namespace

Result<void> show_items_in_folder(const std::string& folder,
                                  const std::vector<std::string>& items) {
  // The shell needs COM on this thread; it is left initialised, as above.
  (void)CoInitialize(nullptr);
  std::vector<PIDLIST_ABSOLUTE> lists;
  auto free_lists = [&] {
    for (PIDLIST_ABSOLUTE list : lists) ILFree(list);
  };
  auto list_of = [&](const std::string& path) -> PIDLIST_ABSOLUTE {
    PIDLIST_ABSOLUTE list = ILCreateFromPathW(widen(path).c_str());
    if (list) lists.push_back(list);
    return list;
  };
  PIDLIST_ABSOLUTE folder_list = list_of(folder);
  if (!folder_list) {
    free_lists();
    return make_error("Failed to convert path '" + folder + "' to ITEMIDLIST");
  }
  std::vector<PCUITEMID_CHILD> children;
  for (const auto& item : items) {
    PIDLIST_ABSOLUTE list = list_of(item);
    if (!list) {
      free_lists();
      return make_error("Failed to convert path '" + item + "' to ITEMIDLIST");
    }
    children.push_back(reinterpret_cast<PCUITEMID_CHILD>(list));
  }
  const HRESULT result = SHOpenFolderAndSelectItems(folder_list, static_cast<UINT>(children.size()),
                                                    children.data(), 0);
  free_lists();
  if (FAILED(result)) return make_error(system_message(static_cast<long>(result)));
  return {};
}

Result<void> open_checked(std::string_view target, std::optional<std::string_view> app) {
  const std::wstring file = widen(target);
  if (app) {
    const std::wstring program = widen(*app);
    const std::wstring parameters = quote_windows_argument(file);
    return shell_execute({.file = &program, .parameters = &parameters});
  }
  if (!is_folder_to_show(file)) return shell_execute({.file = &file});
  if (show_folder(file)) return {};
  return shell_execute({.verb = L"explore", .file = &file, .class_name = L"folder"});
}

Result<FileLocation> locate_existing(std::string_view path) {
  // A verbatim path that means the same without its prefix loses it, as a
  // folder to show does; one that keeps it is already absolute.
  const std::wstring wide = without_verbatim_prefix(widen(path));
  if (has_verbatim_prefix(wide)) return located(wide);
  std::wstring absolute(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(absolute.size()),
                                          absolute.data(), nullptr);
    if (length == 0) {
      return make_error("cannot make " + std::string(path) +
                        " absolute: " + os_error_text(static_cast<long>(GetLastError())));
    }
    const bool fits = length < absolute.size();
    absolute.resize(length);  // too small: the length asked for counts the NUL
    if (fits) break;
  }
  return located(absolute);
}

}  // namespace quorila::integration
