#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <future>
#endif

#include "shell/permissions/decision_file.h"

namespace quorila::shell::permissions {
namespace {

namespace fs = std::filesystem;

constexpr char kSite[] = "https://quorila.test";

// A folder of its own for each test, removed afterwards.
class DecisionFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    folder_ = fs::temp_directory_path() / ("quorila-decisions-" + std::to_string(stamp));
    fs::create_directories(folder_);
    file_ = folder_ / "permissions.json";
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  static void write(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // What lies in the folder, the file itself and its lock left out.
  std::vector<std::string> beside() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      const std::string name = entry.path().filename().string();
      if (name != "permissions.json" && name != "permissions.json.lock") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  DecisionFile open() {
    return DecisionFile(file_, [this](const std::string& line) { said_.push_back(line); });
  }

  fs::path folder_;
  fs::path file_;
  std::vector<std::string> said_;
};

std::string site_entries(std::size_t count, std::size_t from = 0) {
  std::string text;
  for (std::size_t i = from; i < from + count; ++i) {
    if (!text.empty()) text += ",";
    text += "\"https://site-" + std::to_string(i) + ".test\": {\"camera\": \"block\"}";
  }
  return text;
}

// Every kind of file a program may find, and what becomes of it once the
// user decides something: what is kept, what is written, what lies beside.
TEST_F(DecisionFolder, WhatIsKeptWrittenAndLeftBesideForEachFile) {
  const std::string later =
      R"({"version": 2, "sites": {"https://quorila.test": {"camera": "block", "midi": "allow"}}})";
  const std::string unknown =
      R"({"version": 1, "sites": {"https://quorila.test": {"camera": "ask", "microphone": "block"},
          "https://other.test": {"location": "allow"}}})";
  const std::string cut =
      R"({"version": 1, "sites": {"https://quorila.test": {"camera": "block"}, "https://other.test": {"location": "allow", "notifi)";
  const std::string empty_sites_first =
      R"({"version": 1, "sites": {"https://a.test": {}, "https://quorila.test": {"camera": "block"}, "https://other.test": {"location": "allow"}}})";
  const std::string many = R"({"version": 1, "sites": {)" + site_entries(40000) + "}}";
  // Longer than what is read: the sites in the part read are kept.
  const std::string huge = R"({"version": 1, "sites": {)" + site_entries(100000) + "}}";
  const struct {
    const char* what;
    std::optional<std::string> file;
    // Decisions of the site and of other.test after the user allowed
    // notifications for the site; how many sites there are.
    std::vector<std::pair<Kind, Choice>> site;
    std::optional<Choice> other_location;
    std::size_t sites;
    // The file afterwards: unchanged, or what must be in it.
    bool unchanged;
    std::vector<std::string> written;
    std::vector<std::string> left_beside;
    std::size_t lines_said;
  } cases[] = {
      {"no file",
       std::nullopt,
       {{Kind::Notifications, Choice::Allow}},
       std::nullopt,
       1,
       false,
       {R"("notifications":"allow")"},
       {},
       0},
      {"a later version",
       later,
       {{Kind::Notifications, Choice::Allow}, {Kind::Camera, Choice::Block}},
       std::nullopt,
       1,
       true,
       {},
       {},
       1},
      {"an unknown value",
       unknown,
       {{Kind::Notifications, Choice::Allow}, {Kind::Microphone, Choice::Block}},
       Choice::Allow,
       2,
       false,
       {R"("camera":"ask")", R"("notifications":"allow")", R"("microphone":"block")"},
       {},
       0},
      {"cut off",
       cut,
       {{Kind::Notifications, Choice::Allow}, {Kind::Camera, Choice::Block}},
       Choice::Allow,
       2,
       false,
       {R"("notifications":"allow")", R"("camera":"block")", R"("location":"allow")"},
       {"permissions.json.damaged"},
       1},
      {"a site without decisions before others",
       empty_sites_first,
       {{Kind::Notifications, Choice::Allow}, {Kind::Camera, Choice::Block}},
       Choice::Allow,
       2,
       false,
       {R"("location":"allow")"},
       {},
       0},
      {"empty",
       "",
       {{Kind::Notifications, Choice::Allow}},
       std::nullopt,
       1,
       false,
       {R"("notifications":"allow")"},
       {},
       1},
      {"not JSON",
       "\x89PNG\r\n",
       {{Kind::Notifications, Choice::Allow}},
       std::nullopt,
       1,
       false,
       {R"("notifications":"allow")"},
       {"permissions.json.damaged"},
       1},
      {"40000 sites",
       many,
       {{Kind::Notifications, Choice::Allow}},
       std::nullopt,
       40001,
       false,
       {R"("https://site-39999.test":{)", R"("https://site-0.test":{)"},
       {},
       0},
      {"longer than what is read",
       huge,
       {{Kind::Notifications, Choice::Allow}},
       std::nullopt,
       0 /* checked below */,
       false,
       {R"("https://site-0.test":{)"},
       {"permissions.json.damaged"},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    said_.clear();
    if (c.file) write(file_, *c.file);
    DecisionFile decisions = open();
    decisions.current();
    decisions.set(kSite, {Kind::Notifications}, Choice::Allow);

    const PermissionStore& now = decisions.current();
    EXPECT_EQ(now.decisions(kSite), c.site);
    EXPECT_EQ(now.get("https://other.test", Kind::Location), c.other_location);
    if (c.sites) {
      EXPECT_EQ(now.site_count(), c.sites);
    } else {
      EXPECT_GT(now.site_count(), 10000u);
      EXPECT_LT(now.site_count(), 100000u);
    }
    const std::string after = read(file_);
    if (c.unchanged) {
      EXPECT_EQ(after, *c.file);
    } else {
      EXPECT_EQ(read_text(after).state, ReadText::State::Current);
      EXPECT_EQ(read_text(after).store, now);
    }
    for (const auto& piece : c.written) EXPECT_NE(after.find(piece), std::string::npos) << piece;
    EXPECT_EQ(beside(), c.left_beside);
    // What was moved aside is the file as it was.
    if (!c.left_beside.empty()) {
      EXPECT_EQ(read(folder_ / c.left_beside[0]), *c.file);
    }
    EXPECT_EQ(said_.size(), c.lines_said) << (said_.empty() ? "" : said_[0]);
    // A program started afterwards reads what is in the file: everything
    // but the decisions of a run that could not write them.
    DecisionFile restarted = open();
    EXPECT_EQ(restarted.current(), c.unchanged ? read_text(*c.file).store : now);
  }
}

// Up to 4 MiB are read; of a longer file the sites in its first 4 MiB less
// 64 KiB are kept (room for this run's decisions when it is written again).
TEST_F(DecisionFolder, FourMebibytesAreReadAndALittleLessOfALongerFileKept) {
  constexpr std::size_t kMiB = std::size_t{1} << 20, kKiB = std::size_t{1} << 10;
  // The index of the last site whose decision ends within `bytes` of `text`
  // (an entry cut off after it is still read).
  const auto last_site_within = [](const std::string& text, std::size_t bytes) {
    std::size_t index = 0, at = 0;
    for (std::size_t i = 0;; ++i) {
      at = text.find("\"https://site-" + std::to_string(i) + ".test\"", at);
      if (at == std::string::npos || text.find("\"}", at) >= bytes) return index;
      index = i;
    }
  };
  const std::string head = R"({"version": 1, "sites": {)";
  std::string text = head + site_entries(100000) + "}}";
  // Exactly 4 MiB (spaces after the last brace): every site.
  const std::size_t fitting = last_site_within(text, 4 * kMiB - 3);
  std::string whole = head + site_entries(fitting + 1) + "}}";
  ASSERT_LE(whole.size(), 4 * kMiB);
  whole.append(4 * kMiB - whole.size(), ' ');
  write(file_, whole);
  EXPECT_EQ(open().current().site_count(), fitting + 1);
  EXPECT_TRUE(said_.empty());

  // Longer: the sites up to 4 MiB less 64 KiB, and none after. Spaces after
  // the opening brace make a site's decision end on the last byte kept.
  constexpr std::size_t kKept = 4 * kMiB - 64 * kKiB;
  text.insert(head.size(), kKept - 1 - text.rfind("\"}", kKept - 1), ' ');
  ASSERT_EQ(text.substr(kKept - 6, 7), "block\"}");
  write(file_, text);
  DecisionFile longer = open();
  const PermissionStore& kept = longer.current();
  const std::size_t last = last_site_within(text, kKept);
  EXPECT_EQ(kept.get("https://site-" + std::to_string(last) + ".test", Kind::Camera),
            Choice::Block);
  EXPECT_EQ(kept.get("https://site-" + std::to_string(last + 1) + ".test", Kind::Camera),
            std::nullopt);
}

TEST_F(DecisionFolder, ProblemsAreSaidOnceAndNameTheFile) {
  write(file_, R"({"version": 1, "sites": {"https://quorila.test": {"camera": "block")");
  DecisionFile decisions = open();
  decisions.current();
  ASSERT_EQ(said_.size(), 1u);
  EXPECT_NE(said_[0].find(file_.string()), std::string::npos) << said_[0];
  EXPECT_NE(said_[0].find("permissions.json.damaged"), std::string::npos) << said_[0];
  // Damaged again by someone else: not said again.
  write(file_, "{");
  decisions.current();
  decisions.set(kSite, {Kind::Location}, Choice::Block);
  EXPECT_EQ(said_.size(), 1u);

  said_.clear();
  write(file_, R"({"version": 7, "sites": {}})");
  DecisionFile later = open();
  later.set(kSite, {Kind::Location}, Choice::Block);
  later.set(kSite, {Kind::Camera}, Choice::Block);
  later.clear("https://other.test");
  ASSERT_EQ(said_.size(), 1u);
  EXPECT_NE(said_[0].find("later version (7)"), std::string::npos) << said_[0];
  EXPECT_NE(said_[0].find(file_.string()), std::string::npos) << said_[0];
}

TEST_F(DecisionFolder, ALaterVersionIsNeverWrittenOverAndThisRunsDecisionsStayOnTop) {
  const std::string later =
      R"({"version": 2, "sites": {"https://quorila.test": {"camera": "block", "location": "allow"}}})";
  write(file_, later);
  DecisionFile decisions = open();
  decisions.set(kSite, {Kind::Notifications}, Choice::Allow);
  EXPECT_EQ(decisions.clear(kSite),
            (std::vector<std::pair<Kind, Choice>>{{Kind::Notifications, Choice::Allow},
                                                  {Kind::Location, Choice::Allow},
                                                  {Kind::Camera, Choice::Block}}));
  decisions.set(kSite, {Kind::Microphone}, Choice::Block);
  EXPECT_EQ(read(file_), later);
  // The later program changes the file: this run still sees its own
  // decisions on top of the new ones.
  write(file_, R"({"version": 2, "sites": {"https://other.test": {"camera": "allow"}}})");
  const PermissionStore& now = decisions.current();
  EXPECT_EQ(now.get("https://other.test", Kind::Camera), Choice::Allow);
  EXPECT_EQ(now.decisions(kSite),
            (std::vector<std::pair<Kind, Choice>>{{Kind::Microphone, Choice::Block}}));
  // The file is of this version again: the next decision writes them all.
  write(file_, R"({"version": 1, "sites": {"https://other.test": {"camera": "allow"}}})");
  decisions.set(kSite, {Kind::Location}, Choice::Block);
  const ReadText written = read_text(read(file_));
  EXPECT_EQ(written.state, ReadText::State::Current);
  EXPECT_EQ(written.store.decisions(kSite),
            (std::vector<std::pair<Kind, Choice>>{{Kind::Location, Choice::Block},
                                                  {Kind::Microphone, Choice::Block}}));
  EXPECT_EQ(written.store.get("https://other.test", Kind::Camera), Choice::Allow);
}

TEST_F(DecisionFolder, TwoProgramsOnOneFileKeepEachOthersDecisions) {
  DecisionFile first = open();
  DecisionFile second = open();
  EXPECT_TRUE(first.current().empty());
  EXPECT_TRUE(second.current().empty());
  first.set(kSite, {Kind::Notifications}, Choice::Allow);
  // Seen by the other before it decides anything.
  EXPECT_EQ(second.current().get(kSite, Kind::Notifications), Choice::Allow);
  second.set(kSite, {Kind::Camera}, Choice::Block);
  first.set("https://other.test", {Kind::Location}, Choice::Allow);
  // Forgetting a site forgets what the other decided for it meanwhile too,
  // and nothing else.
  second.set(kSite, {Kind::Microphone}, Choice::Allow);
  EXPECT_EQ(first.clear(kSite),
            (std::vector<std::pair<Kind, Choice>>{{Kind::Notifications, Choice::Allow},
                                                  {Kind::Camera, Choice::Block},
                                                  {Kind::Microphone, Choice::Allow}}));
  second.set(kSite, {Kind::Location}, Choice::Block);
  DecisionFile restarted = open();
  EXPECT_EQ(restarted.current().decisions(kSite),
            (std::vector<std::pair<Kind, Choice>>{{Kind::Location, Choice::Block}}));
  EXPECT_EQ(restarted.current().get("https://other.test", Kind::Location), Choice::Allow);
  EXPECT_EQ(first.current(), restarted.current());
  EXPECT_EQ(second.current(), restarted.current());
  EXPECT_TRUE(said_.empty());
}

TEST_F(DecisionFolder, StaleTemporaryFilesAreRemovedWhenRead) {
  write(folder_ / "permissions.json.tmp-4242-0", "{\"version\": 1");
  write(folder_ / "permissions.json.tmp-1f2e3d-7ffc-0", "");
  write(folder_ / "other.json.tmp-1", "x");
  write(file_, R"({"version": 1, "sites": {"https://quorila.test": {"camera": "block"}}})");
  DecisionFile decisions = open();
  EXPECT_EQ(decisions.current().get(kSite, Kind::Camera), Choice::Block);
  EXPECT_EQ(beside(), std::vector<std::string>{"other.json.tmp-1"});
  // Nor does a write leave one.
  decisions.set(kSite, {Kind::Location}, Choice::Block);
  EXPECT_EQ(beside(), std::vector<std::string>{"other.json.tmp-1"});
  // One that another program left later goes with the next write.
  write(folder_ / "permissions.json.tmp-4343-0", "{\"version\": 1");
  decisions.set(kSite, {Kind::Camera}, Choice::Allow);
  EXPECT_EQ(beside(), std::vector<std::string>{"other.json.tmp-1"});
}

TEST_F(DecisionFolder, AFileThatCannotBeWrittenKeepsTheDecisionsOfThisRun) {
  DecisionFile missing_folder(folder_ / "missing" / "permissions.json",
                              [this](const std::string& line) { said_.push_back(line); });
  missing_folder.set(kSite, {Kind::Camera}, Choice::Block);
  EXPECT_EQ(missing_folder.current().get(kSite, Kind::Camera), Choice::Block);
  EXPECT_FALSE(said_.empty());

  // The file's name is taken by a folder: nothing replaces it.
  said_.clear();
  fs::create_directories(file_ / "inner");
  DecisionFile blocked = open();
  blocked.set(kSite, {Kind::Camera}, Choice::Block);
  EXPECT_EQ(blocked.current().get(kSite, Kind::Camera), Choice::Block);
  EXPECT_TRUE(fs::is_directory(file_ / "inner"));
  EXPECT_EQ(said_.size(), 1u);
}

TEST_F(DecisionFolder, TheLockIsHeldByOneAtATimeAndNotWaitedForLong) {
  const fs::path lock = folder_ / "permissions.json.lock";
  {
    auto held = lock_file(lock);
    ASSERT_TRUE(held) << held.error().message;
    auto second = lock_file(lock, std::chrono::milliseconds(0));
    ASSERT_FALSE(second);
    EXPECT_NE(second.error().message.find(lock.string()), std::string::npos);
  }
  EXPECT_TRUE(lock_file(lock, std::chrono::milliseconds(0)));
}

// Setting a file aside gives it a second name (replacing what that name
// named) and says whether the first name still holds it (where the file
// system has no second names, it was moved); a file that is not there is
// an error.
TEST_F(DecisionFolder, KeepingAFileAsideGivesItASecondName) {
  const fs::path aside = folder_ / "permissions.json.damaged";
  write(file_, "kept");
  write(aside, "older");
  const auto kept = keep_aside(file_, aside);
  ASSERT_TRUE(kept) << kept.error().message;
  EXPECT_EQ(read(aside), "kept");
  EXPECT_EQ(fs::exists(file_), *kept);
  if (*kept) {
    EXPECT_EQ(read(file_), "kept");
  }

  const auto missing = keep_aside(folder_ / "missing.json", folder_ / "missing.json.damaged");
  EXPECT_FALSE(missing);
}

// A lock given another's place lets its own go; the one moved from holds
// nothing any more.
TEST_F(DecisionFolder, ALockAssignedOverAnotherReleasesIt) {
  const fs::path first = folder_ / "first.lock", second = folder_ / "second.lock";
  auto held = lock_file(first);
  ASSERT_TRUE(held);
  auto other = lock_file(second);
  ASSERT_TRUE(other);
  *held = std::move(*other);
  EXPECT_TRUE(lock_file(first, std::chrono::milliseconds(0))) << "the first lock was kept";
  EXPECT_FALSE(lock_file(second, std::chrono::milliseconds(0)));
  *other = FileLock();
  EXPECT_FALSE(lock_file(second, std::chrono::milliseconds(0))) << "the moved lock let go";
  *held = FileLock();
  EXPECT_TRUE(lock_file(second, std::chrono::milliseconds(0)));
}

#ifndef _WIN32
// A damaged file is moved aside before the first write; when that write
// then fails (a full disk, a quota), the decisions read from it must still
// be there, in this run and the next.
TEST_F(DecisionFolder, ADamagedFileIsKeptWhenTheWriteAfterMovingItFails) {
  const std::string damaged =
      R"({"version": 1, "sites": {"https://quorila.test": {"camera": "block"}}, )";
  write(file_, damaged);
  DecisionFile decisions = open();
  ASSERT_EQ(decisions.current().get(kSite, Kind::Camera), Choice::Block);
  {
    // Files may grow to a few bytes only: the rename aside works, the new
    // file cannot be written.
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    struct rlimit small = before;
    small.rlim_cur = 8;
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    decisions.set("https://other.test", {Kind::Location}, Choice::Allow);
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, old_handler);
  }
  EXPECT_EQ(decisions.current().get(kSite, Kind::Camera), Choice::Block);
  EXPECT_EQ(decisions.current().get("https://other.test", Kind::Location), Choice::Allow);
  EXPECT_EQ(open().current().get(kSite, Kind::Camera), Choice::Block);
  // The next write that works keeps both and moves the damaged file aside.
  decisions.set("https://third.test", {Kind::Camera}, Choice::Allow);
  DecisionFile restarted = open();
  EXPECT_EQ(restarted.current().get(kSite, Kind::Camera), Choice::Block);
  EXPECT_EQ(restarted.current().get("https://other.test", Kind::Location), Choice::Allow);
  EXPECT_EQ(read(folder_ / "permissions.json.damaged"), damaged);
}

// A program that dies while it writes the file that replaces a damaged one
// (here: the system ends it for writing past its file size limit, after
// the damaged file has been set aside) leaves the damaged file where the
// next run reads it.
TEST_F(DecisionFolder, ACrashWhileADamagedFileIsReplacedLosesNothing) {
  const std::string damaged =
      R"({"version": 1, "sites": {"https://quorila.test": {"camera": "block"}}, )";
  write(file_, damaged);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct rlimit small {};
    ::getrlimit(RLIMIT_FSIZE, &small);
    small.rlim_cur = 8;
    std::signal(SIGXFSZ, SIG_DFL);
    ::setrlimit(RLIMIT_FSIZE, &small);
    DecisionFile(file_, nullptr).set("https://other.test", {Kind::Location}, Choice::Allow);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  DecisionFile restarted = open();
  EXPECT_EQ(restarted.current().get(kSite, Kind::Camera), Choice::Block);
}

// A file that is not a regular one (a pipe) is not read: opening a pipe to
// read waits for a writer, which would freeze the program.
TEST_F(DecisionFolder, APipeInPlaceOfTheFileIsNotWaitedFor) {
  ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
  std::promise<std::optional<Choice>> looked_up;
  std::atomic<bool> finished{false};
  std::thread reader([&] {
    DecisionFile decisions = open();
    looked_up.set_value(decisions.current().get(kSite, Kind::Camera));
    // Nor is it replaced.
    decisions.set(kSite, {Kind::Camera}, Choice::Block);
    finished = true;
  });
  auto choice = looked_up.get_future();
  // Not a measure of speed: a reader waiting for a writer never ends, so
  // after a long while writers are let in (opened and closed at once) for
  // the test to end.
  const bool ended = choice.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  while (!ended && !finished) {
    const int fd = ::open(file_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  reader.join();
  EXPECT_TRUE(ended) << "the read waited for a writer of the pipe";
  EXPECT_EQ(choice.get(), std::nullopt);
  ASSERT_FALSE(said_.empty());
  EXPECT_NE(said_[0].find("not a file"), std::string::npos) << said_[0];
  struct stat info {};
  ASSERT_EQ(::lstat(file_.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// A program started with its standard input closed is given descriptor 0
// for the first file it opens: each step works with it.
TEST_F(DecisionFolder, TheFirstDescriptorIsAFileLikeAnyOther) {
  const int saved = ::dup(0);
  ASSERT_GE(saved, 0);
  const auto without_input = [&](const char* what, const std::function<bool()>& step) {
    ::close(0);
    EXPECT_TRUE(step()) << what;
    ::dup2(saved, 0);
  };
  const fs::path lock = folder_ / "permissions.json.lock";
  without_input("lock", [&] { return static_cast<bool>(lock_file(lock)); });
  // (the new file opens as 0; once it is closed, the folder it is flushed in)
  without_input("replace", [&] {
    return static_cast<bool>(replace_file(file_, "{}", "permissions.json.tmp-"));
  });
  without_input("read", [&] {
    const FileRead read = read_file(file_, 100);
    return read.state == FileRead::State::Read && read.text == "{}";
  });
  ::close(saved);
  EXPECT_EQ(read(file_), "{}");
  EXPECT_EQ(beside(), std::vector<std::string>{});
}
#endif

}  // namespace
}  // namespace quorila::shell::permissions
