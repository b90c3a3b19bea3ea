// Opening targets outside the program on Linux: the default handlers come
// from a private set of desktop entries and the "applications" are recorder
// scripts that write down the arguments they got.
#ifndef _WIN32

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "integration/link_opener.h"
#include "integration/system_open.h"

namespace quorila::integration {
namespace {

namespace fs = std::filesystem;

struct GFree {
  void operator()(gchar* text) const { g_free(text); }
};
using GText = std::unique_ptr<gchar, GFree>;

fs::path make_temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "quorila-open-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return {};
  return pattern;
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A script that records how many arguments it got and its first argument,
// written whole into `record` once complete.
fs::path make_recorder(const fs::path& dir, const fs::path& record) {
  const fs::path script = dir / "recorder.sh";
  write_file(script, "#!/bin/sh\n{ printf '%s\\n' \"$#\"; printf '%s' \"$1\"; } > '" +
                         record.string() + ".part' && mv '" + record.string() + ".part' '" +
                         record.string() + "'\n");
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

// What the recorder wrote: the argument count, a line feed, the first
// argument. Waits for it a bounded while (the recorder starts on its own).
std::optional<std::string> wait_for_record(const fs::path& record) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(record)) {
    if (std::chrono::steady_clock::now() > give_up) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream in(record, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class SystemOpenLinux : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    ASSERT_FALSE(dir_.empty());
    record_ = dir_ / "record";
    recorder_ = make_recorder(dir_, record_);
  }
  void TearDown() override {
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

  fs::path dir_;
  fs::path record_;
  fs::path recorder_;
};

TEST_F(SystemOpenLinux, ApplicationGetsTheTargetAsExactlyOneArgument) {
  const std::vector<std::string> targets = {
      "https://example.com/a?b=c&d=e#f",
      "two words",
      "\"double\" and 'single' quotes",
      "$(touch injected); echo x | cat > y & `id` *",
      "line\nbreak\tand tab",
      "",
      "-dash-first",
      "h\xC3\xA9llo w\xC3\xB6rld \xF0\x9F\x98\x80",
      "trailing backslash\\",
  };
  const LinkOpener opener;
  for (const auto& target : targets) {
    fs::remove(record_);
    const auto result = opener.open(target, recorder_.string());
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(wait_for_record(record_), "1\n" + target) << target;
  }
  EXPECT_FALSE(fs::exists(dir_ / "injected"));
  EXPECT_FALSE(fs::exists("injected"));
}

TEST_F(SystemOpenLinux, ApplicationIsFoundOnTheSearchPath) {
  EXPECT_TRUE(open_with_system("anything", "true"));
}

TEST_F(SystemOpenLinux, MissingApplicationIsAnError) {
  const auto missing = (dir_ / "no-such-program").string();
  const auto result = open_with_system("https://example.com/", missing);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message.find(missing), std::string::npos) << result.error().message;
  const auto not_executable = open_with_system("x", (dir_ / "record-missing").string());
  EXPECT_FALSE(not_executable);
}

TEST_F(SystemOpenLinux, TargetsThatAreNeitherFilesNorAddressesAreErrors) {
  const std::vector<std::string> targets = {
      "",
      "no-such-file-here.txt",
      (dir_ / "missing" / "file.txt").string(),
      "relative/missing dir/x",
      "://no-scheme",
      "1http://scheme-starts-with-a-digit",
      "-dash:first",
  };
  for (const auto& target : targets) {
    const auto result = open_with_system(target);
    ASSERT_FALSE(result) << target;
    EXPECT_NE(result.error().message.find("neither an existing file nor an address"),
              std::string::npos)
        << result.error().message;
  }
}

TEST_F(SystemOpenLinux, ApplicationAndTargetWithNulCharactersAreRefused) {
  using namespace std::literals;
  // Cut at the NUL, each would still name something that runs.
  EXPECT_FALSE(open_with_system("x", recorder_.string() + "\0junk"s));
  EXPECT_FALSE(open_with_system("x\0y"sv, recorder_.string()));
  EXPECT_FALSE(fs::exists(record_));
}

// A private set of default handlers for this process, all of them the
// recorder. GIO reads the handlers once per process, from the directories the
// environment names when it first looks; so whatever uses this runs in a
// fresh process of its own.
struct HandlerSandbox {
  HandlerSandbox() {
    dir = make_temp_dir();
    if (dir.empty()) return;
    record = dir / "record";
    recorder = make_recorder(dir, record);
    fs::create_directories(dir / "config");
    fs::create_directories(dir / "data" / "applications");
    write_file(dir / "data" / "applications" / "quorila-recorder.desktop",
               "[Desktop Entry]\nType=Application\nName=Recorder\nNoDisplay=true\n"
               "Exec=\"" +
                   recorder.string() +
                   "\" %u\n"
                   "MimeType=x-scheme-handler/https;text/plain;application/octet-stream;"
                   "inode/directory;\n");
    write_file(dir / "config" / "mimeapps.list",
               "[Default Applications]\nx-scheme-handler/https=quorila-recorder.desktop\n"
               "text/plain=quorila-recorder.desktop\n"
               "application/octet-stream=quorila-recorder.desktop\n"
               "inode/directory=quorila-recorder.desktop\n");
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    unsetenv("XDG_CURRENT_DESKTOP");
    setenv("GIO_USE_VFS", "local", 1);
    // No session bus unless a test starts one.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
    files = dir / "files";
    fs::create_directories(files);
    ready = chdir(files.c_str()) == 0;
  }
  ~HandlerSandbox() {
    std::error_code ignored;
    if (!dir.empty()) fs::remove_all(dir, ignored);
  }

  // Opens `target` and checks that the recorder got `expected`; false, with
  // the reason on the standard error, otherwise.
  bool recorder_receives(const std::string& target, const std::string& expected) const {
    fs::remove(record);
    const auto result = open_with_system(target);
    if (!result) {
      std::cerr << target << ": " << result.error().message << "\n";
      return false;
    }
    const auto received = wait_for_record(record);
    if (received == "1\n" + expected) return true;
    std::cerr << target << ": the handler received "
              << (received ? "\"" + *received + "\"" : "nothing") << "\n";
    return false;
  }

  fs::path dir;
  fs::path record;
  fs::path recorder;
  fs::path files;
  bool ready = false;
};

// Returns the number of failed cases, each described on the standard error.
int open_with_recorder_as_default_handler() {
  const HandlerSandbox box;
  if (!box.ready) return 1;
  const fs::path& files = box.files;
  fs::create_directories(files / "folder");
  write_file(files / "note.txt", "note\n");
  write_file(files / "my notes.txt", "notes\n");

  struct Case {
    std::string target;
    std::string received;
  };
  // Local files reach a handler that takes addresses as their paths: GIO
  // turns file addresses back into paths for it.
  const std::vector<Case> cases = {
      {"https://example.com/path?q=a%20b&x='y'&z=\"w\"#top",
       "https://example.com/path?q=a%20b&x='y'&z=\"w\"#top"},
      {(files / "note.txt").string(), (files / "note.txt").string()},
      {"note.txt", (files / "note.txt").string()},
      {(files / "my notes.txt").string(), (files / "my notes.txt").string()},
      // No file manager on the bus: the default handler shows the folder.
      {(files / "folder").string(), (files / "folder").string()},
  };
  int failures = 0;
  for (const auto& c : cases) {
    if (!box.recorder_receives(c.target, c.received)) ++failures;
  }
  // Cut at the NUL, this would name an existing file.
  const std::string cut = (files / "note.txt").string() + std::string("\0junk", 5);
  fs::remove(box.record);
  if (open_with_system(cut) || fs::exists(box.record)) {
    std::cerr << "a path with a NUL character was opened\n";
    ++failures;
  }
  const auto unhandled = open_with_system("quorila-unhandled-scheme:x");
  if (unhandled || unhandled.error().message.empty()) {
    std::cerr << "an address nothing handles was accepted\n";
    ++failures;
  }
  // No session bus to be found at all (no address, none in the runtime
  // folder, no display to start one for): the default handler shows the
  // folder all the same.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  unsetenv("DISPLAY");
  setenv("XDG_RUNTIME_DIR", box.dir.c_str(), 1);
  if (!box.recorder_receives((files / "folder").string(), (files / "folder").string())) {
    std::cerr << "(without any session bus)\n";
    ++failures;
  }
  return failures;
}

// A file manager on the session bus that writes down what it is asked to
// show, and refuses folders whose name ends in "refused".
class FakeFileManager {
 public:
  bool start() {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    std::promise<bool> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, &ready] { serve(ready); });
    return started.get();
  }
  void stop() {
    if (thread_.joinable()) {
      g_main_loop_quit(loop_);
      thread_.join();
    }
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  std::vector<std::string> shown() const {
    const std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  void serve(std::promise<bool>& ready) {
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    GDBusNodeInfo* node = bus ? g_dbus_node_info_new_for_xml(
                                    "<node><interface name='org.freedesktop.FileManager1'>"
                                    "<method name='ShowItems'>"
                                    "<arg type='as' name='URIs' direction='in'/>"
                                    "<arg type='s' name='StartupId' direction='in'/>"
                                    "</method></interface></node>",
                                    &error)
                              : nullptr;
    static GDBusInterfaceVTable vtable{};
    vtable.method_call = &FakeFileManager::on_call;
    bool owned = false;
    if (node &&
        g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0],
                                          &vtable, this, nullptr, &error) != 0) {
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 4u),
          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
      if (reply) {
        guint32 answer = 0;
        g_variant_get(reply, "(u)", &answer);
        owned = answer == 1;  // the primary owner
        g_variant_unref(reply);
      }
    }
    if (error) std::cerr << "file manager: " << error->message << "\n";
    g_clear_error(&error);
    ready.set_value(owned);
    if (owned) g_main_loop_run(loop_);
    if (node) g_dbus_node_info_unref(node);
    if (bus) g_object_unref(bus);
    g_main_context_pop_thread_default(context_);
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer data) {
    auto* self = static_cast<FakeFileManager*>(data);
    gchar** uris = nullptr;
    const gchar* startup_id = nullptr;
    g_variant_get(parameters, "(^as&s)", &uris, &startup_id);
    bool refused = std::string_view(method) != "ShowItems";
    {
      const std::lock_guard lock(self->mutex_);
      for (gchar** uri = uris; uri && *uri; ++uri) {
        self->shown_.push_back(std::string(*uri) + " " + startup_id);
        refused = refused || std::string_view(*uri).ends_with("refused");
      }
    }
    g_strfreev(uris);
    if (refused) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_FAILED,
                                            "refused");
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> shown_;
};

int show_folders_with_a_file_manager() {
  const HandlerSandbox box;
  if (!box.ready) return 1;
  fs::create_directories(box.files / "my folder");
  fs::create_directories(box.files / "folder-refused");
  GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(bus);  // names its bus in DBUS_SESSION_BUS_ADDRESS
  // The process's shared session connection is made here, on the thread
  // whose main context the test bus runs when it is taken down. Made first by
  // the file manager's thread, it would belong to that thread's own context,
  // which stops with it, and what is still queued there for the connection
  // would keep it (the test bus then waited 30 s for it, about one run in
  // ten).
  GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  FakeFileManager manager;
  int failures = 0;
  if (manager.start()) {
    GText base(g_filename_to_uri(box.files.c_str(), nullptr, nullptr));
    const std::string shown = std::string(base.get()) + "/my%20folder";
    const std::string refused = std::string(base.get()) + "/folder-refused";
    fs::remove(box.record);
    if (const auto result = open_with_system((box.files / "my folder").string()); !result) {
      std::cerr << "showing a folder failed: " << result.error().message << "\n";
      ++failures;
    }
    // Refused by the file manager: the default handler shows it instead.
    if (!box.recorder_receives((box.files / "folder-refused").string(),
                               (box.files / "folder-refused").string())) {
      ++failures;
    }
    // The items of a folder go to the file manager in one call, each as its
    // own address.
    write_file(box.files / "my folder" / "a b.txt", "a\n");
    if (const auto result = show_items_in_folder(
            (box.files / "my folder").string(),
            {(box.files / "my folder" / "a b.txt").string(), (box.files / "my folder").string()});
        !result) {
      std::cerr << "showing items failed: " << result.error().message << "\n";
      ++failures;
    }
    // Each folder and item went to the file manager once, as a file address,
    // with an empty start-up id.
    const std::vector<std::string> expected = {shown + " ", refused + " ", shown + "/a%20b.txt ",
                                               shown + " "};
    if (manager.shown() != expected) {
      std::cerr << "the file manager was asked to show:\n";
      for (const auto& item : manager.shown()) std::cerr << "  \"" << item << "\"\n";
      ++failures;
    }
  } else {
    ++failures;
  }
  manager.stop();
  if (shared) g_object_unref(shared);
  g_test_dbus_down(bus);
  g_object_unref(bus);
  return failures;
}

TEST(SystemOpenLinuxDeathTest, DefaultHandlerReceivesTheExactAddressOrFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(open_with_recorder_as_default_handler()), ::testing::ExitedWithCode(0), "");
}

TEST(SystemOpenLinuxDeathTest, FoldersGoToTheFileManagerOnTheSessionBus) {
  GText daemon(g_find_program_in_path("dbus-daemon"));
  if (!daemon) GTEST_SKIP() << "dbus-daemon is not installed";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(show_folders_with_a_file_manager()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quorila::integration

#endif  // _WIN32
