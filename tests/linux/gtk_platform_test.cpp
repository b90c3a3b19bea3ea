// The GTK backend's task queue, on a real display (the test runs under a
// virtual X server).
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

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

}  // namespace
}  // namespace quorila::shell
