// The GTK backend's task queue, and the program's window as GTK makes it,
// on a real display (the test runs under a virtual X server).
#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/app_config.h"
#include "shell/platform.h"

namespace quorila::shell {
namespace {

struct Runs {
  std::mutex mutex;
  std::vector<std::thread::id> threads;
  void record() {
    std::lock_guard lock(mutex);
    threads.push_back(std::this_thread::get_id());
  }
};

void post_from_worker(Platform& platform, std::function<void()> task) {
  std::thread worker([&] { platform.post_to_main(std::move(task)); });
  worker.join();
}

TEST(GtkPlatform, TasksFromWorkersRunOnTheMainThreadOnlyWhileTheLoopRuns) {
  auto platform = make_native_platform();
  ASSERT_TRUE(platform->start("com.brisen.quorila.test"));
  const auto main_thread = std::this_thread::get_id();
  Runs during, after;

  platform->run([&] {
    post_from_worker(*platform, [&] { during.record(); });
    post_from_worker(*platform, [&] { platform->quit(); });
  });
  ASSERT_EQ(during.threads, std::vector<std::thread::id>{main_thread});

  // The loop has ended: a late task (say, a page answer still in flight
  // when the window closed) must not run on the thread that posts it, nor
  // later when something else turns the main context.
  post_from_worker(*platform, [&] { after.record(); });
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_TRUE(after.threads.empty());
}

// The compiled-in main window entry, by what its values do to the window
// GTK shows (the window's own page is left out: no web view is needed for
// this). Its size hints are checked on the real program end to end.
TEST(GtkPlatform, TheMainWindowEntryAsTheWindowShows) {
  auto config = config::make_app_config();
  ASSERT_TRUE(config) << config.error().message;
  const config::WindowEntry& entry = config->app.windows.front();
  auto platform = make_native_platform();
  ASSERT_TRUE(platform->start("com.brisen.quorila.test"));

  struct Seen {
    std::string title;
    int width = 0, height = 0;
    bool resizable = false, decorated = false, deletable = false, skip_taskbar = true,
         accept_focus = false, focus_on_map = false, visible = false, maximized = true,
         fullscreen = true;
  } seen;
  bool mapped = false;
  std::unique_ptr<NativeWindow> window;
  const std::optional<config::RgbaImage> no_icon;
  platform->run([&] {
    platform->post_delayed(std::chrono::seconds(30), [&] { platform->quit(); });
    auto made = platform->create_window(WindowRequest{entry, no_icon, {}, std::nullopt});
    ASSERT_TRUE(made) << made.error().message;
    window = std::move(*made);
    // The one toplevel is the window just made; look once it is on screen.
    GList* toplevels = gtk_window_list_toplevels();
    ASSERT_EQ(g_list_length(toplevels), 1u);
    GtkWidget* widget = GTK_WIDGET(toplevels->data);
    g_list_free(toplevels);
    struct Look {
      Seen* seen;
      bool* mapped;
      Platform* platform;
    };
    auto* look = new Look{&seen, &mapped, platform.get()};
    g_signal_connect_data(
        widget, "map-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer data) -> gboolean {
          auto* l = static_cast<Look*>(data);
          GtkWindow* gw = GTK_WINDOW(w);
          Seen& s = *l->seen;
          s.title = gtk_window_get_title(gw);
          gtk_window_get_size(gw, &s.width, &s.height);
          s.resizable = gtk_window_get_resizable(gw);
          s.decorated = gtk_window_get_decorated(gw);
          s.deletable = gtk_window_get_deletable(gw);
          s.skip_taskbar = gtk_window_get_skip_taskbar_hint(gw);
          s.accept_focus = gtk_window_get_accept_focus(gw);
          s.focus_on_map = gtk_window_get_focus_on_map(gw);
          s.visible = gtk_widget_get_visible(w);
          s.maximized = gtk_window_is_maximized(gw);
          const GdkWindowState state = gdk_window_get_state(gtk_widget_get_window(w));
          s.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
          *l->mapped = true;
          l->platform->quit();
          return FALSE;
        }),
        look, +[](gpointer data, GClosure*) { delete static_cast<Look*>(data); },
        static_cast<GConnectFlags>(0));
  });
  ASSERT_TRUE(mapped) << "the window never showed";
  EXPECT_EQ(seen.title, "Quorila");
  EXPECT_EQ(seen.width, 1200);
  EXPECT_EQ(seen.height, 800);
  EXPECT_TRUE(seen.visible);
  EXPECT_TRUE(seen.resizable) << "the user can resize it";
  EXPECT_TRUE(seen.decorated) << "it has the system's title bar";
  EXPECT_TRUE(seen.deletable) << "it has a close button";
  EXPECT_FALSE(seen.skip_taskbar) << "it shows in the task bar";
  EXPECT_TRUE(seen.accept_focus);
  EXPECT_TRUE(seen.focus_on_map) << "it takes the focus when it shows";
  EXPECT_FALSE(seen.maximized);
  EXPECT_FALSE(seen.fullscreen);
}

// The window's data folder is made and written to before the engine starts:
// one that cannot be is an error of the window, not an engine that fails
// later without a word. (/proc is a folder nobody can write files in, not
// even the superuser.)
TEST(GtkPlatform, AWindowWhoseDataFolderCannotBeWrittenIsNotMade) {
  auto config = config::make_app_config();
  ASSERT_TRUE(config) << config.error().message;
  struct Case {
    const char* folder;
    const char* error;
  };
  const Case cases[] = {
      {"/proc", "cannot write to the folder /proc"},
      {"/proc/quorila/data", "cannot create the folder /proc/quorila/data"},
  };
  for (const auto& c : cases) {
    config::WindowEntry entry = config->app.windows.front();
    entry.visible = false;
    entry.data_directory = c.folder;
    auto platform = make_native_platform();
    ASSERT_TRUE(platform->start("com.brisen.quorila.test"));
    WebViewOptions view;
    view.start_url = "about:blank";
    const std::optional<config::RgbaImage> no_icon;
    auto made = platform->create_window(
        WindowRequest{entry, no_icon, {}, std::optional<WebViewOptions>(std::move(view))});
    ASSERT_FALSE(made) << c.folder;
    EXPECT_NE(made.error().message.find(c.error), std::string::npos) << made.error().message;
  }
}

}  // namespace
}  // namespace quorila::shell
