// What the decisions file needs of the file system beyond the standard
// library: an advisory lock between programs, knowing whether the file
// changed since it was read, and a replacement that survives a crash (the
// new text is on disk before the rename, the rename before the call
// returns). One implementation per system (file_access_posix.cpp,
// file_access_win32.cpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

namespace quorila::shell::permissions {

// Which file a path named when it was looked at, and its size and times:
// a replacement gives a new one.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  std::int64_t changed = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

struct FileRead {
  enum class State { Missing, Unreadable, Read };
  State state = State::Missing;
  // Read: the first `limit` bytes at most; `cut` when there were more.
  std::string text;
  bool cut = false;
  FileStamp stamp;
  // Unreadable: why.
  std::string error;
};

FileRead read_file(const std::filesystem::path& file, std::size_t limit);

// The stamp of what `file` names now; nothing when it names nothing (or
// cannot be looked at).
std::optional<FileStamp> stamp_of(const std::filesystem::path& file);

// Held until destroyed. Every program that changes the file takes it first.
class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  friend Result<FileLock> lock_file(const std::filesystem::path& lock,
                                    std::chrono::milliseconds patience);
  std::intptr_t handle_ = -1;
};

// Takes the lock kept in the file `lock` (created when missing), waiting
// for another holder at most `patience`: a program stopped while it holds
// the lock must not freeze this one.
Result<FileLock> lock_file(const std::filesystem::path& lock,
                           std::chrono::milliseconds patience = std::chrono::seconds(2));

// Replaces `file` with `text`: written to a new file beside it whose name
// begins with `temporary_prefix`, flushed to disk, renamed over `file`, and
// the folder flushed. On failure `file` is as it was and the new file gone.
Result<void> replace_file(const std::filesystem::path& file, const std::string& text,
                          const std::string& temporary_prefix);

// Renames `from` to `to` (replacing it) and flushes the folder.
Result<void> move_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Gives the file `from` names the name `to` as well (replacing what `to`
// named) and flushes the folder, so that `from` can then be replaced with
// no moment when it names nothing. Where the file system has no second
// names the file is moved instead. Returns whether `from` still names it.
Result<bool> keep_aside(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace quorila::shell::permissions
