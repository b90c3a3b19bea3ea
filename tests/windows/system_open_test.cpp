// Opening targets outside the program on Windows, under the real shell: the
// command-line quoting against the system's own splitter, an application
// that records its arguments, a web address, folders and missing paths.
#include <windows.h>

#include <shellapi.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/wide.h"
#include "integration/command_line.h"
#include "integration/link_opener.h"
#include "integration/system_open.h"

namespace quorila::integration {
namespace {

namespace fs = std::filesystem;

std::vector<std::wstring> split_command_line(const std::wstring& command_line) {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(command_line.c_str(), &count);
  if (!arguments) return {};
  std::vector<std::wstring> out(arguments, arguments + count);
  LocalFree(arguments);
  return out;
}

const std::vector<std::wstring>& awkward_arguments() {
  static const std::vector<std::wstring> arguments = {
      L"plain",
      L"",
      L"two words",
      L"\t tab and blank \t",
      L"line\nfeed",
      L"say \"hi\"",
      L"\"",
      L"\"\"",
      L"a\\\"b",
      L"a\\\\\"b",
      L"trailing\\",
      L"trailing blank\\",
      L"trailing blank\\\\",
      L"\\\\server\\share name\\dir",
      L"C:\\Program Files\\x\\",
      L"https://example.com/?q=\"a b\"&x=1",
      L"a\" \"b",
      L"\" -injected \"",
      widen("h\xC3\xA9llo w\xC3\xB6rld \xE2\x9C\x93 \xF0\x9F\x98\x80"),
  };
  return arguments;
}

TEST(QuoteWindowsArgumentUnderTheSystem, CommandLineToArgvWGivesEachArgumentBack) {
  for (const auto& first : awkward_arguments()) {
    for (const auto& second : awkward_arguments()) {
      const std::wstring line =
          L"program.exe " + quote_windows_argument(first) + L" " + quote_windows_argument(second);
      const std::vector<std::wstring> expected = {L"program.exe", first, second};
      EXPECT_EQ(split_command_line(line), expected) << narrow(line);
    }
  }
}

std::wstring temp_dir() {
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
  return std::wstring(buffer, length);
}

// A folder of its own under the temporary folder, removed afterwards, with
// whatever it holds (paths inside it may be too long for plain names: it
// is removed by its verbatim name).
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::wstring& name) : path_(temp_dir() + name) {
    remove();
    fs::create_directories(path_);
  }
  ~ScratchFolder() { remove(); }
  const fs::path& path() const { return path_; }

 private:
  void remove() const { remove_tree(L"\\\\?\\" + path_.wstring()); }
  // The system's own calls: the C++ library's cannot reach deep paths here.
  static void remove_tree(const std::wstring& path) {
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          remove_tree(path + L"\\" + name);
        } else {
          DeleteFileW((path + L"\\" + name).c_str());
        }
      } while (FindNextFileW(search, &found));
      FindClose(search);
    }
    RemoveDirectoryW(path.c_str());
  }
  fs::path path_;
};

std::optional<std::wstring> wait_for_file(const fs::path& path) {
  // Started programs run on their own: wait a bounded while for the record.
  // The recorder renames it into place whole, but right after the rename
  // Wine may still refuse to open it: read until a complete record (one
  // that ends with a NUL) comes back.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    if (fs::exists(path)) {
      std::ifstream in(path, std::ios::binary);
      const std::string bytes(std::istreambuf_iterator<char>(in), {});
      std::wstring record(reinterpret_cast<const wchar_t*>(bytes.data()),
                          bytes.size() / sizeof(wchar_t));
      if (!record.empty() && record.back() == L'\0') return record;
    }
    if (std::chrono::steady_clock::now() > give_up) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::wstring recorder_path() {
  std::wstring path = widen(QUORILA_ARG_RECORDER);
  for (auto& c : path) {
    if (c == L'/') c = L'\\';
  }
  return path;
}

TEST(SystemOpenWin32, ApplicationGetsTheTargetAsExactlyOneArgument) {
  const ScratchFolder scratch(L"quorila-open-app");
  const fs::path record = scratch.path() / L"record";
  ASSERT_TRUE(SetEnvironmentVariableW(L"QUORILA_ARG_RECORD", record.c_str()));
  const std::vector<std::wstring> targets = {
      L"two words \"quoted\" and \\\" more",
      L"C:\\Program Files\\trailing\\",
      L"",
      L"\" -injected \"",
      widen("h\xC3\xA9llo w\xC3\xB6rld \xF0\x9F\x98\x80"),
  };
  const LinkOpener opener;
  for (const auto& target : targets) {
    fs::remove(record);
    const auto result = opener.open(narrow(target), narrow(recorder_path()));
    ASSERT_TRUE(result) << result.error().message;
    const auto written = wait_for_file(record);
    ASSERT_TRUE(written) << "the recorder did not run for " << narrow(target);
    // The command line, then the arguments after the program's name.
    std::vector<std::wstring> fields;
    std::size_t start = 0;
    for (std::size_t end; (end = written->find(L'\0', start)) != std::wstring::npos;
         start = end + 1) {
      fields.push_back(written->substr(start, end - start));
    }
    ASSERT_FALSE(fields.empty());
    const std::vector<std::wstring> arguments(fields.begin() + 1, fields.end());
    EXPECT_EQ(arguments, std::vector<std::wstring>{target})
        << narrow(target) << " came as the command line " << narrow(fields[0]);
  }
  // Cut at the NUL, the text would still name something that runs.
  using namespace std::literals;
  EXPECT_FALSE(opener.open("x\0y"sv, narrow(recorder_path())));
  EXPECT_FALSE(opener.open("x", narrow(recorder_path()) + "\0junk"s));
  EXPECT_FALSE(opener.open(narrow(recorder_path()) + "\0junk"s));
  SetEnvironmentVariableW(L"QUORILA_ARG_RECORD", nullptr);
}

TEST(SystemOpenWin32, MissingApplicationIsAnError) {
  const auto result =
      open_with_system("x", narrow(temp_dir()) + "quorila-no-such-program\\missing.exe");
  ASSERT_FALSE(result);
  EXPECT_TRUE(
      std::regex_match(result.error().message, std::regex(R"(.+ \(os error [1-9][0-9]*\))")))
      << result.error().message;
}

BOOL CALLBACK close_visible_window(HWND window, LPARAM closed) {
  if (IsWindowVisible(window)) {
    PostMessageW(window, WM_CLOSE, 0, 0);
    *reinterpret_cast<bool*>(closed) = true;
  }
  return TRUE;
}

struct DialogClosingOpen {
  Result<void> result;
  bool closed_a_window = false;
};

// Opens `target` on a thread of its own and closes every window that thread
// shows meanwhile: the shell reports a failure in a dialog, which waits for
// the user when there is a display.
DialogClosingOpen open_closing_dialogs(const std::string& target) {
  struct Shared {
    std::atomic<DWORD> thread_id{0};
    std::atomic<bool> done{false};
    Result<void> result;
  };
  auto shared = std::make_shared<Shared>();
  std::thread worker([shared, target] {
    shared->thread_id = GetCurrentThreadId();
    shared->result = open_with_system(target);
    shared->done = true;
  });
  DialogClosingOpen out;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!shared->done && std::chrono::steady_clock::now() < give_up) {
    if (const DWORD id = shared->thread_id) {
      EnumThreadWindows(id, close_visible_window, reinterpret_cast<LPARAM>(&out.closed_a_window));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!shared->done) {
    worker.detach();  // still waiting on something: the test fails below
    out.result = make_error("the open did not finish");
    return out;
  }
  worker.join();
  out.result = shared->result;
  return out;
}

TEST(SystemOpenWin32, MissingPathIsTheSystemsError) {
  const ScratchFolder scratch(L"quorila-open-missing");
  const std::vector<std::wstring> targets = {
      (scratch.path() / L"no-such-file.txt").wstring(),
      (scratch.path() / L"no-such-folder" / L"file.txt").wstring(),
  };
  for (const auto& target : targets) {
    const auto open = open_closing_dialogs(narrow(target));
    ASSERT_FALSE(open.result) << narrow(target);
    const std::string& message = open.result.error().message;
    std::smatch match;
    ASSERT_TRUE(std::regex_match(message, match, std::regex(R"(.+ \(os error ([0-9]+)\))")))
        << message;
    // Windows reports the file as not found once its error dialog is closed.
    // Wine loses that code to its dialog: 0 once it was closed, 1400 when
    // there is no display to show it on.
    const int code = std::stoi(match[1].str());
    EXPECT_TRUE(code == ERROR_FILE_NOT_FOUND || (code == 0 && open.closed_a_window) ||
                (code == ERROR_INVALID_WINDOW_HANDLE && !open.closed_a_window))
        << message << (open.closed_a_window ? " (after its dialog was closed)" : "");
  }
}

// Whether the system is Wine, where the folders shown can be seen in the
// Explorer processes this process starts (see below).
bool running_under_wine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// The explorer.exe processes this process started.
std::vector<DWORD> explorer_children() {
  std::vector<DWORD> out;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return out;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID == GetCurrentProcessId() &&
        _wcsicmp(entry.szExeFile, L"explorer.exe") == 0) {
      out.push_back(entry.th32ProcessID);
    }
  }
  CloseHandle(snapshot);
  return out;
}

// The command line process `id` was started with, from its process
// parameters (the system keeps them in the process's own memory).
std::optional<std::wstring> command_line_of(DWORD id) {
  using QueryFn = NTSTATUS(NTAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
  const auto query = reinterpret_cast<QueryFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
  if (!query) return std::nullopt;
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id);
  if (!process) return std::nullopt;
  std::optional<std::wstring> out;
  PROCESS_BASIC_INFORMATION basic{};
  PEB peb{};
  RTL_USER_PROCESS_PARAMETERS parameters{};
  if (query(process, ProcessBasicInformation, &basic, sizeof basic, nullptr) == 0 &&
      ReadProcessMemory(process, basic.PebBaseAddress, &peb, sizeof peb, nullptr) &&
      ReadProcessMemory(process, peb.ProcessParameters, &parameters, sizeof parameters, nullptr)) {
    std::wstring line(parameters.CommandLine.Length / sizeof(wchar_t), L'\0');
    if (ReadProcessMemory(process, parameters.CommandLine.Buffer, line.data(),
                          parameters.CommandLine.Length, nullptr)) {
      out = std::move(line);
    }
  }
  CloseHandle(process);
  return out;
}

// What each explorer.exe this process has started since `before` was
// given, after its own name.
std::vector<std::vector<std::wstring>> explorers_started_since(const std::vector<DWORD>& before) {
  std::vector<std::vector<std::wstring>> out;
  for (const DWORD id : explorer_children()) {
    if (std::find(before.begin(), before.end(), id) != before.end()) continue;
    const auto line = command_line_of(id);
    std::vector<std::wstring> arguments =
        line ? split_command_line(*line) : std::vector<std::wstring>{L"(unreadable)"};
    if (line && !arguments.empty()) arguments.erase(arguments.begin());
    out.push_back(std::move(arguments));
  }
  return out;
}

std::string describe(const std::vector<std::vector<std::wstring>>& started) {
  std::string text;
  for (const auto& arguments : started) {
    text += "[";
    for (const auto& argument : arguments) text += " <" + narrow(argument) + ">";
    text += " ]";
  }
  return text.empty() ? "no explorer" : text;
}

// Wine shows a folder in an Explorer window of a new process, which stays
// open; real Windows hands it to the running Explorer.
// Ends them once every test has run. Ended earlier, one that serves the
// shell's windows leaves a stale registration behind, and the next call to
// show a folder fails with "The RPC server is unavailable".
class ExplorerCleanup : public ::testing::Environment {
 public:
  void TearDown() override {
    for (const DWORD id : explorer_children()) {
      if (HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id)) {
        TerminateProcess(process, 0);
        WaitForSingleObject(process, 5000);
        CloseHandle(process);
      }
    }
  }
};
[[maybe_unused]] ::testing::Environment* const kExplorerCleanup =
    ::testing::AddGlobalTestEnvironment(new ExplorerCleanup);

TEST(SystemOpenWin32, ExistingFoldersAreShown) {
  const ScratchFolder scratch(L"quorila-open-folder");
  fs::create_directories(scratch.path() / L"sub folder");
  const std::wstring folder = (scratch.path() / L"sub folder").wstring();
  const std::vector<std::wstring> targets = {
      folder,
      folder + L"\\",
      L"\\\\?\\" + folder,
  };
  for (const auto& target : targets) {
    const std::vector<DWORD> before = explorer_children();
    const auto open = open_closing_dialogs(narrow(target));
    EXPECT_TRUE(open.result) << narrow(target) << ": "
                             << (open.result ? "" : open.result.error().message);
    EXPECT_FALSE(open.closed_a_window) << narrow(target);
    // One Explorer, given the folder as the shell names it: absolute, with
    // neither a verbatim prefix nor a trailing separator.
    if (running_under_wine()) {
      const auto started = explorers_started_since(before);
      EXPECT_EQ(started, (std::vector<std::vector<std::wstring>>{{folder}}))
          << narrow(target) << " started " << describe(started);
    }
  }
}

TEST(SystemOpenWin32, WebAddressesGoToTheBrowser) {
  wchar_t log[MAX_PATH * 2] = {};
  if (!GetEnvironmentVariableW(L"QUORILA_FAKE_XDG_OPEN_LOG", log, MAX_PATH * 2)) {
    GTEST_SKIP() << "needs the stand-in xdg-open that the test run puts first on the path";
  }
  const fs::path log_path(log);
  std::error_code ignored;
  fs::remove(log_path, ignored);
  const std::string address = "https://example.com/quorila?x=1&y=two%20words#top";
  const auto result = open_with_system(address);
  ASSERT_TRUE(result) << result.error().message;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::string opened;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(log_path, std::ios::binary);
    opened.assign(std::istreambuf_iterator<char>(in), {});
    if (!opened.empty() && opened.back() == '\n') break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(opened, address + "\n");
}

}  // namespace
}  // namespace quorila::integration

namespace quorila::integration {
namespace {

// Revealing items as the link opener's reveal_item_in_dir does: grouped by
// folder, each folder shown once with its items selected.
TEST(RevealItemsWin32, TwoFilesOfOneFolderAndTheErrors) {
  const ScratchFolder scratch(L"quorila-reveal");
  for (const wchar_t* name : {L"first file.txt", L"zweite \u00fcbung.txt"}) {
    std::ofstream(scratch.path() / name) << "x";
  }
  const std::string a = narrow((scratch.path() / L"first file.txt").wstring());
  const std::string b = narrow((scratch.path() / L"zweite \u00fcbung.txt").wstring());
  auto groups = opener::group_by_folder({a, b});
  ASSERT_TRUE(groups) << groups.error().message;
  ASSERT_EQ(groups->size(), 1u);
  EXPECT_EQ((*groups)[0].folder, narrow(scratch.path().wstring()));
  EXPECT_EQ((*groups)[0].items, (std::vector<std::string>{a, b}));
  const std::vector<DWORD> before = explorer_children();
  auto shown = show_items_in_folder((*groups)[0].folder, (*groups)[0].items);
  EXPECT_TRUE(shown) << (shown ? "" : shown.error().message);
  // Wine's Explorer selects nothing: it is given the folder alone.
  if (running_under_wine()) {
    const auto started = explorers_started_since(before);
    EXPECT_EQ(started, (std::vector<std::vector<std::wstring>>{{scratch.path().wstring()}}))
        << describe(started);
  }

  auto missing = opener::group_by_folder({a, narrow((scratch.path() / L"gone.txt").wstring())});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "path doesn't exist");
  auto empty = opener::group_by_folder({""});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "cannot make an empty path absolute");
}

// How a path to reveal is written out before its folder is shown: made
// absolute, and without the verbatim prefix wherever the path means the
// same without it.
TEST(RevealItemsWin32, PathsAreMadeAbsoluteAndLoseAVerbatimPrefixTheyDoNotNeed) {
  const ScratchFolder scratch(L"quorila-reveal-forms");
  const std::wstring root = scratch.path().wstring();
  const std::wstring plain = root + L"\\item.txt";
  // Over 260 characters: only the prefix makes it reachable.
  std::wstring deep = root;
  for (int i = 0; i < 6; ++i) deep += L"\\" + std::wstring(50, static_cast<wchar_t>(L'a' + i));
  const std::wstring deep_file = deep + L"\\item.txt";
  const std::wstring prefix = L"\\\\?\\";
  std::error_code made;
  fs::create_directories(prefix + deep, made);
  ASSERT_TRUE(fs::is_directory(prefix + deep)) << made.message();
  for (const std::wstring& file : {plain, prefix + deep_file}) {
    std::ofstream(fs::path(file)) << "x";
    ASSERT_TRUE(fs::exists(fs::path(file))) << narrow(file);
  }
  ASSERT_GT(deep_file.size(), 260u);

  struct Case {
    std::wstring path, item, folder;
  };
  std::wstring forward = plain;
  for (auto& c : forward) {
    if (c == L'\\') c = L'/';
  }
  const std::vector<Case> cases = {
      {plain, plain, root},
      {forward, plain, root},
      {root + L"\\sub\\..\\item.txt", plain, root},
      {prefix + plain, plain, root},
      {prefix + deep_file, prefix + deep_file, prefix + deep},
  };
  for (const Case& c : cases) {
    auto groups = opener::group_by_folder({narrow(c.path)});
    ASSERT_TRUE(groups) << narrow(c.path) << ": " << groups.error().message;
    ASSERT_EQ(groups->size(), 1u) << narrow(c.path);
    EXPECT_EQ((*groups)[0].items, std::vector<std::string>{narrow(c.item)}) << narrow(c.path);
    EXPECT_EQ((*groups)[0].folder, narrow(c.folder)) << narrow(c.path);
  }
  // A verbatim path to something missing is missing too.
  auto missing = opener::group_by_folder({narrow(prefix + root + L"\\gone.txt")});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "path doesn't exist");
}

}  // namespace
}  // namespace quorila::integration
