/*
 * Reads, locks and replaces one small file through POSIX calls, for programs that share it. A
 * writer holds the lock from lock_file across its whole read, change and replace_file, since none
 * of the other functions takes it. Readers need no lock: a replacement arrives by rename, so an
 * open sees either the old file or the new one in full. Changes of name end in sync_folder, which
 * puts the folder's entry on disk.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "base/os_error.h"
#include "shell/permissions/file_access.h"

namespace quorila::shell::permissions {
namespace {

// Times are joined into nanoseconds: 2 s and 5 ns give 2000000005. A renamed-in replacement
// differs by inode even when size and times agree.
FileStamp stamp(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
          static_cast<std::uint64_t>(info.st_size),
          static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
          static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec};
}

std::string failure(const std::string& what, const std::filesystem::path& path, int code) {
  return what + " " + path.string() + ": " + system_message(code);
}

// Close-on-exec matters for the lock: a descriptor inherited by a started program would keep the
// flock held after this one is closed.
int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// A write may take only part of the text: if 4 of 10 bytes go out, the next call starts at offset
// 4 with 6 left.
bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<std::size_t>(written);
  }
  return true;
}

Result<void> sync_folder(const std::filesystem::path& file) {
  std::filesystem::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  const int fd = open_retrying(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return make_error(failure("cannot open", folder, errno));
  const bool synced = ::fsync(fd) == 0;
  // Kept before close, which may overwrite errno.
  const int code = errno;
  ::close(fd);
  if (!synced) return make_error(failure("cannot flush", folder, code));
  return {};
}

// A name no other writer uses at the same time (writers hold the lock, but
// a stale file of a crashed one may still be there).
std::string unique_suffix() {
  // The process id separates programs, the counter separates calls within one: 4321-0, then
  // 4321-1.
  static std::atomic<unsigned> counter{0};
  return std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

}  // namespace

FileRead read_file(const std::filesystem::path& file, std::size_t limit) {
  FileRead result;
  // Without waiting: opening a pipe put in the file's place would wait for
  // a writer. Reads of a regular file never wait, whatever the flag.
  const int fd = open_retrying(file.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) {
    // Missing is no error: the caller starts with no decisions and may write, whereas Unreadable
    // stops it from writing.
    if (errno == ENOENT) return result;
    result.state = FileRead::State::Unreadable;
    result.error = failure("cannot read", file, errno);
    return result;
  }
  struct stat info {};
  // Asks the descriptor, not the path, so the check and the stamp belong to the file being read
  // even if the path is replaced meanwhile.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    result.state = FileRead::State::Unreadable;
    result.error = "cannot read " + file.string() + ": not a file";
    ::close(fd);
    return result;
  }
  result.stamp = stamp(info);
  // One byte more than the limit tells whether there was more.
  std::string text(limit + 1, '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t got = ::read(fd, text.data() + done, text.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      result.state = FileRead::State::Unreadable;
      result.error = failure("cannot read", file, errno);
      ::close(fd);
      return result;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  ::close(fd);
  // With a limit of 4 the buffer holds 5: a 4-byte file gives done = 4 and is whole, a 9-byte file
  // gives done = 5 and is cut to 4.
  result.cut = done > limit;
  text.resize(result.cut ? limit : done);
  result.text = std::move(text);
  result.state = FileRead::State::Read;
  return result;
}

// Nothing also equals the empty stamp kept for a missing file, so a file that stays missing is not
// read again.
std::optional<FileStamp> stamp_of(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return std::nullopt;
  return stamp(info);
}

// The source gets -1, so only one object closes the descriptor; closing it twice could hit an
// unrelated file opened since.
FileLock::FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

// Closing the descriptor releases the lock.
FileLock::~FileLock() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Result<FileLock> lock_file(const std::filesystem::path& lock, std::chrono::milliseconds patience) {
  const int fd = open_retrying(lock.c_str(), O_RDWR | O_CREAT, 0666);
  if (fd < 0) return make_error(failure("cannot open", lock, errno));
  const auto give_up = std::chrono::steady_clock::now() + patience;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    const int code = errno;
    if (code == EINTR) continue;
    // The deadline is checked after an attempt, so a patience of 0 still tries once.
    if (code != EWOULDBLOCK || std::chrono::steady_clock::now() >= give_up) {
      ::close(fd);
      return make_error(code == EWOULDBLOCK
                            ? "cannot lock " + lock.string() + ": another program holds it"
                            : failure("cannot lock", lock, code));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  FileLock held;
  held.handle_ = fd;
  return held;
}

Result<void> replace_file(const std::filesystem::path& file, const std::string& text,
                          const std::string& temporary_prefix) {
  // In the same folder, because rename cannot cross file systems.
  std::filesystem::path temporary = file.parent_path() / (temporary_prefix + unique_suffix());
  const int fd = open_retrying(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (fd < 0) return make_error(failure("cannot write", temporary, errno));
  // Flushed before the rename; otherwise a crash could leave the final name on incomplete text.
  const bool written = write_all(fd, text) && ::fsync(fd) == 0;
  const int code = errno;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    ::unlink(temporary.c_str());
    return make_error(failure("cannot write", temporary, written ? errno : code));
  }
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    const int rename_code = errno;
    ::unlink(temporary.c_str());
    return make_error(failure("cannot replace", file, rename_code));
  }
  return sync_folder(file);
}

Result<void> move_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return make_error(failure("cannot move", from, errno));
  }
  return sync_folder(to);
}

Result<bool> keep_aside(const std::filesystem::path& from, const std::filesystem::path& to) {
  // link refuses an existing target, so an older copy is removed first; having none is fine.
  if (::unlink(to.c_str()) != 0 && errno != ENOENT) {
    return make_error(failure("cannot replace", to, errno));
  }
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (auto moved = move_file(from, to); !moved) return make_error(moved.error().message);
    // False tells the caller that the original name is now free, so it must move the file back if
    // its write fails.
    return false;
  }
  if (auto synced = sync_folder(to); !synced) return make_error(synced.error().message);
  return true;
}

}  // namespace quorila::shell::permissions
