#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "base/os_error.h"
#include "shell/permissions/file_access.h"

namespace quorila::shell::permissions {
namespace {

std::string failure(const std::string& what, const std::filesystem::path& path, DWORD code) {
  return what + " " + path.string() + ": " + system_message(static_cast<long>(code));
}

std::int64_t ticks(const FILETIME& time) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                   time.dwLowDateTime);
}

bool stamp_of_handle(HANDLE file, FileStamp& out) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return false;
  out.device = info.dwVolumeSerialNumber;
  out.file = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  out.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  out.modified = ticks(info.ftLastWriteTime);
  out.changed = ticks(info.ftCreationTime);
  return true;
}

HANDLE open_for_reading(const std::filesystem::path& file) {
  return CreateFileW(file.c_str(), GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Renames `from` over `to`, write-through (on disk when the call returns).
// Another program may have `to` open for a moment (each look-up opens the
// file to see whether it changed), and a rename over an open file is
// refused even when the opener allows deletion
// (https://github.com/dotnet/runtime/issues/79213): it is tried again for a
// short while.
bool move_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return true;
    }
    const DWORD code = GetLastError();
    if ((code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) || attempt == 50) {
      SetLastError(code);
      return false;
    }
    Sleep(10);
  }
}

std::string unique_suffix() {
  static std::atomic<unsigned> counter{0};
  return std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++);
}

}  // namespace

FileRead read_file(const std::filesystem::path& file, std::size_t limit) {
  FileRead result;
  HANDLE handle = open_for_reading(file);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return result;
    result.state = FileRead::State::Unreadable;
    result.error = failure("cannot read", file, code);
    return result;
  }
  if (!stamp_of_handle(handle, result.stamp)) {
    result.state = FileRead::State::Unreadable;
    result.error = failure("cannot read", file, GetLastError());
    CloseHandle(handle);
    return result;
  }
  std::string text(limit + 1, '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD got = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 20));
    if (!ReadFile(handle, text.data() + done, wanted, &got, nullptr)) {
      result.state = FileRead::State::Unreadable;
      result.error = failure("cannot read", file, GetLastError());
      CloseHandle(handle);
      return result;
    }
    if (got == 0) break;
    done += got;
  }
  CloseHandle(handle);
  result.cut = done > limit;
  text.resize(result.cut ? limit : done);
  result.text = std::move(text);
  result.state = FileRead::State::Read;
  return result;
}

std::optional<FileStamp> stamp_of(const std::filesystem::path& file) {
  HANDLE handle = open_for_reading(file);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  FileStamp stamp;
  const bool known = stamp_of_handle(handle, stamp);
  CloseHandle(handle);
  if (!known) return std::nullopt;
  return stamp;
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

// Closing the handle releases the lock.
FileLock::~FileLock() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

Result<FileLock> lock_file(const std::filesystem::path& lock, std::chrono::milliseconds patience) {
  HANDLE handle = CreateFileW(lock.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return make_error(failure("cannot open", lock, GetLastError()));
  const auto give_up = std::chrono::steady_clock::now() + patience;
  for (;;) {
    OVERLAPPED start{};
    if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &start)) {
      break;
    }
    const DWORD code = GetLastError();
    if (code != ERROR_LOCK_VIOLATION || std::chrono::steady_clock::now() >= give_up) {
      CloseHandle(handle);
      return make_error(code == ERROR_LOCK_VIOLATION
                            ? "cannot lock " + lock.string() + ": another program holds it"
                            : failure("cannot lock", lock, code));
    }
    Sleep(5);
  }
  FileLock held;
  held.handle_ = reinterpret_cast<std::intptr_t>(handle);
  return held;
}

Result<void> replace_file(const std::filesystem::path& file, const std::string& text,
                          const std::string& temporary_prefix) {
  const std::filesystem::path temporary = file.parent_path() / (temporary_prefix + unique_suffix());
  HANDLE handle = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return make_error(failure("cannot write", temporary, GetLastError()));
  }
  std::size_t done = 0;
  bool written = true;
  while (written && done < text.size()) {
    DWORD put = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 20));
    written = WriteFile(handle, text.data() + done, wanted, &put, nullptr) && put > 0;
    done += put;
  }
  written = written && FlushFileBuffers(handle);
  const DWORD code = GetLastError();
  CloseHandle(handle);
  if (!written) {
    DeleteFileW(temporary.c_str());
    return make_error(failure("cannot write", temporary, code));
  }
  if (!move_replacing(temporary, file)) {
    const DWORD move_code = GetLastError();
    DeleteFileW(temporary.c_str());
    return make_error(failure("cannot replace", file, move_code));
  }
  return {};
}

Result<void> move_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!move_replacing(from, to)) {
    return make_error(failure("cannot move", from, GetLastError()));
  }
  return {};
}

Result<bool> keep_aside(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!DeleteFileW(to.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
    return make_error(failure("cannot replace", to, GetLastError()));
  }
  if (!CreateHardLinkW(to.c_str(), from.c_str(), nullptr)) {
    if (auto moved = move_file(from, to); !moved) return make_error(moved.error().message);
    return false;
  }
  return true;
}

}  // namespace quorila::shell::permissions
