/*
 * Runs the task on a joinable pthread with the requested stack size. The thread gets a pointer to
 * the caller's `task`, which stays alive because the call returns only after the join.
 */
#include <pthread.h>

#include "base/os_error.h"
#include "main/context_thread.h"

namespace quorila::main {
namespace {

void* trampoline(void* arg) {
  (*static_cast<std::function<void()>*>(arg))();
  return nullptr;
}

}  // namespace

Result<void> run_on_thread(const char* name, std::size_t stack_size, std::function<void()> task) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return make_error(os_error_text(rc));
  int rc = pthread_attr_setstacksize(&attr, stack_size);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, &trampoline, &task);
  // The attributes are released whether or not the thread started; a running thread no longer
  // needs them.
  pthread_attr_destroy(&attr);
  if (rc != 0) return make_error(os_error_text(rc));
  pthread_setname_np(thread, name);  // the name is only a debugging aid
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace quorila::main
