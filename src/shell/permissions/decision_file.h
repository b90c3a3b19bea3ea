// The decisions file (permissions.json in the data folder), shared by every
// program that runs on the same data folder at the same time:
//
// - A change is made under an advisory lock (permissions.json.lock beside
//   it): the file is read again, only that change is applied, and the file
//   is replaced (a new file flushed to disk, renamed over it, the folder
//   flushed). Two programs therefore keep each other's decisions.
// - Before a decision is looked up, the file is read again when it has been
//   replaced since it was last read, so a program sees the other's
//   decisions before it decides.
// - What cannot be understood is skipped entry by entry (see
//   permission_store.h). A damaged file is kept as permissions.json.damaged
//   (a second name, see keep_aside) before the first write; a file of a
//   later version, or one that cannot be read, is never written over: this
//   run's changes are kept in memory, on top of what the file says, until
//   the program ends.
// - Temporary files of a writer that stopped half-way are removed.
// - At most kReadLimit bytes are read; a longer file counts as cut off, and
//   nothing longer is written.
// Each problem is said once per run through `say`.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/permissions/file_access.h"
#include "shell/permissions/permission_store.h"

namespace quorila::shell::permissions {

class DecisionFile {
 public:
  static constexpr std::size_t kReadLimit = std::size_t{4} << 20;
  static constexpr std::size_t kKeptOfCut = kReadLimit - (std::size_t{64} << 10);
  using Say = std::function<void(const std::string& line)>;

  DecisionFile(std::filesystem::path file, Say say);

  // The decisions now: read again when the file has been replaced.
  const PermissionStore& current();
  // Keeps `choice` for each of `kinds` of `site`.
  void set(const std::string& site, const std::vector<Kind>& kinds, Choice choice);
  // Forgets the site's decisions; returns those it had.
  std::vector<std::pair<Kind, Choice>> clear(const std::string& site);

  const std::filesystem::path& path() const { return file_; }
  std::filesystem::path damaged_path() const;
  std::filesystem::path lock_path() const;
  // The name every temporary file of a writer begins with.
  std::string temporary_prefix() const;

 private:
  struct Change {
    std::string site;
    std::vector<Kind> kinds;
    std::optional<Choice> choice;  // none: forget the site
  };

  std::vector<std::pair<Kind, Choice>> change(Change change);
  void load(const FileRead& read);
  void remove_temporaries();
  static void apply(PermissionStore& store, const Change& change);
  void say_once(bool& said, const std::string& line);

  std::filesystem::path file_;
  Say say_;
  PermissionStore store_;
  bool loaded_ = false;
  // What was read last; nothing when there was no file.
  std::optional<FileStamp> stamp_;
  ReadText::State state_ = ReadText::State::Current;
  bool unreadable_ = false;
  // Changes of this run that are not in the file.
  std::vector<Change> unsaved_;
  bool said_damaged_ = false;
  bool said_empty_ = false;
  bool said_later_ = false;
  bool said_unreadable_ = false;
};

}  // namespace quorila::shell::permissions
