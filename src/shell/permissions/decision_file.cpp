#include "shell/permissions/decision_file.h"

#include <system_error>

namespace quorila::shell::permissions {

DecisionFile::DecisionFile(std::filesystem::path file, Say say)
    : file_(std::move(file)), say_(std::move(say)) {}

std::filesystem::path DecisionFile::damaged_path() const {
  std::filesystem::path path = file_;
  path += ".damaged";
  return path;
}

std::filesystem::path DecisionFile::lock_path() const {
  std::filesystem::path path = file_;
  path += ".lock";
  return path;
}

std::string DecisionFile::temporary_prefix() const { return file_.filename().string() + ".tmp-"; }

const PermissionStore& DecisionFile::current() {
  if (!loaded_) {
    // Files a writer left when it stopped half-way. Writers make them only
    // while they hold the lock; when another holds it now, the next write
    // removes them.
    if (auto lock = lock_file(lock_path(), std::chrono::milliseconds(0))) remove_temporaries();
  } else if (stamp_of(file_) == stamp_ && !unreadable_) {
    return store_;
  }
  load(read_file(file_, kReadLimit));
  return store_;
}

void DecisionFile::set(const std::string& site, const std::vector<Kind>& kinds, Choice choice) {
  if (kinds.empty()) return;
  change({site, kinds, choice});
}

std::vector<std::pair<Kind, Choice>> DecisionFile::clear(const std::string& site) {
  return change({site, {}, std::nullopt});
}

void DecisionFile::say_once(bool& said, const std::string& line) {
  if (said) return;
  said = true;
  if (say_) say_(line);
}

void DecisionFile::load(const FileRead& read) {
  loaded_ = true;
  unreadable_ = false;
  switch (read.state) {
    case FileRead::State::Missing:
      store_ = {};
      stamp_.reset();
      state_ = ReadText::State::Current;
      break;
    case FileRead::State::Unreadable:
      // What was read before stays; nothing is written over the file.
      unreadable_ = true;
      say_once(said_unreadable_,
               read.error + "; decisions made now are kept only until the program ends");
      break;
    case FileRead::State::Read: {
      // Of a file cut off at the limit, a little less is kept, so that what
      // is written from it (never longer, see PermissionStore::serialize),
      // with this run's few decisions, is read in full again.
      const std::string_view kept = read.cut ? std::string_view(read.text).substr(0, kKeptOfCut)
                                             : std::string_view(read.text);
      ReadText text = read_text(kept);
      if (read.cut && text.state != ReadText::State::Later) {
        text.state = ReadText::State::Damaged;
        text.reason = "longer than " + std::to_string(kReadLimit) + " bytes";
      }
      state_ = text.state;
      store_ = std::move(text.store);
      stamp_ = read.stamp;
      if (state_ == ReadText::State::Damaged) {
        say_once(said_damaged_, "damaged " + file_.string() + " (" + text.reason + "): the " +
                                    std::to_string(store_.site_count()) +
                                    " sites that could be read are used; it is moved to " +
                                    damaged_path().string() + " at the next decision");
      } else if (state_ == ReadText::State::Empty) {
        say_once(said_empty_, "empty " + file_.string() + ": no decisions kept");
      } else if (state_ == ReadText::State::Later) {
        say_once(said_later_, file_.string() + " is of a later version (" +
                                  std::to_string(text.version) +
                                  "): it is used but not changed; decisions made now are kept "
                                  "only until the program ends");
      }
      break;
    }
  }
  for (const Change& change : unsaved_) apply(store_, change);
}

void DecisionFile::apply(PermissionStore& store, const Change& change) {
  if (!change.choice) {
    store.clear(change.site);
    return;
  }
  for (Kind kind : change.kinds) store.set(change.site, kind, *change.choice);
}

void DecisionFile::remove_temporaries() {
  const std::string prefix = temporary_prefix();
  std::filesystem::path folder = file_.parent_path();
  if (folder.empty()) folder = ".";
  std::error_code error;
  std::vector<std::filesystem::path> stale;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.compare(0, prefix.size(), prefix) == 0) stale.push_back(it->path());
  }
  for (const auto& path : stale) std::filesystem::remove(path, error);
}

std::vector<std::pair<Kind, Choice>> DecisionFile::change(Change change) {
  auto lock = lock_file(lock_path());
  if (!lock) {
    current();
  } else {
    remove_temporaries();
    load(read_file(file_, kReadLimit));
  }
  auto before = store_.decisions(change.site);
  apply(store_, change);
  unsaved_.push_back(std::move(change));
  if (!lock) {
    if (say_) say_(lock.error().message);
    return before;
  }
  if (unreadable_ || state_ == ReadText::State::Later) return before;
  const std::string text = store_.serialize();
  if (text.size() > kReadLimit) {
    if (say_) say_("too many decisions to keep in " + file_.string());
    return before;
  }
  // A damaged file keeps a name of its own; the replacement then takes the
  // file's name at once (a crash in between leaves the damaged file read).
  bool moved = false;
  if (state_ == ReadText::State::Damaged) {
    auto kept = keep_aside(file_, damaged_path());
    if (!kept) {
      if (say_) say_(kept.error().message);
      return before;
    }
    moved = !*kept;
  }
  if (auto written = replace_file(file_, text, temporary_prefix()); !written) {
    if (say_) say_(written.error().message);
    // What could be read of the damaged file is in no other file: it goes
    // back, to be read again (this run and the next) and set aside at the
    // next write that works.
    if (moved) {
      if (auto back = move_file(damaged_path(), file_); !back && say_) say_(back.error().message);
    }
    return before;
  }
  unsaved_.clear();
  state_ = ReadText::State::Current;
  stamp_ = stamp_of(file_);
  return before;
}

}  // namespace quorila::shell::permissions
