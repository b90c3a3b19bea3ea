// The built-in context's thread, as start-up makes it.
#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

#include <gtest/gtest.h>

#include "main/startup.h"

namespace quorila::main {
namespace {

// The stack the calling thread has: what the system reserved for it.
std::size_t own_stack_size() {
#ifdef _WIN32
  ULONG_PTR low = 0, high = 0;
  GetCurrentThreadStackLimits(&low, &high);
  return static_cast<std::size_t>(high - low);
#else
  pthread_attr_t attr;
  std::size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  }
  return size;
#endif
}

// Start-up makes the built-in context on a thread with a stack of exactly
// 8 MiB (8388608 bytes), whatever the system's default.
TEST(ContextThread, StartUpMakesTheContextOnAnEightMebibyteStack) {
  std::size_t seen = 0;
  const config::BuiltinContext context =
      build_context_or_exit([&seen]() -> Result<config::BuiltinContext> {
        seen = own_stack_size();
        return make_default_context();
      });
  EXPECT_EQ(seen, std::size_t{8388608});
}

}  // namespace
}  // namespace quorila::main
