/*
 * Runs the task on a thread with the requested stack and blocks until it ends, which keeps the
 * `task` it points to alive. The thread starts suspended, is named and then resumed, so the task
 * never runs before the naming attempt.
 */
#include <windows.h>

#include <process.h>

#include "base/os_error.h"
#include "base/wide.h"
#include "main/context_thread.h"

namespace quorila::main {
namespace {

unsigned __stdcall trampoline(void* arg) {
  (*static_cast<std::function<void()>*>(arg))();
  return 0;
}

void set_thread_name(HANDLE thread, const char* name) {
  // Present from Windows 10 1607; older systems simply keep the thread unnamed.
  using SetDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  auto set = reinterpret_cast<SetDescriptionFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set) set(thread, widen(name).c_str());
}

}  // namespace

Result<void> run_on_thread(const char* name, std::size_t stack_size, std::function<void()> task) {
  unsigned id = 0;
  // Without the reservation flag the size would be the memory committed at the start, and the
  // reserved size would come from the executable's default.
  const auto handle = _beginthreadex(nullptr, static_cast<unsigned>(stack_size), &trampoline, &task,
                                     CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION, &id);
  if (handle == 0) return make_error(os_error_text(static_cast<long>(GetLastError())));
  HANDLE thread = reinterpret_cast<HANDLE>(handle);
  set_thread_name(thread, name);
  ResumeThread(thread);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return {};
}

}  // namespace quorila::main
