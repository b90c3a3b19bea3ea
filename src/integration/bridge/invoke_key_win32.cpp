#include <windows.h>
// bcrypt.h needs the types of windows.h first.
#include <bcrypt.h>

#include <algorithm>

#include "base/os_error.h"
#include "integration/bridge/invoke_key.h"

namespace quorila::integration::bridge {
namespace {

using ProcessPrngFunction = BOOL(WINAPI*)(PBYTE, SIZE_T);

// ProcessPrng lives in bcryptprimitives.dll, which not every system has
// (Wine lacks it): it is looked up at run time, never imported.
ProcessPrngFunction process_prng() {
  static const ProcessPrngFunction function = []() -> ProcessPrngFunction {
    HMODULE module = LoadLibraryExW(L"bcryptprimitives.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return nullptr;
    return reinterpret_cast<ProcessPrngFunction>(
        reinterpret_cast<void*>(GetProcAddress(module, "ProcessPrng")));
  }();
  return function;
}

}  // namespace

Result<void> fill_random(std::span<std::uint8_t> out) {
  if (ProcessPrngFunction prng = process_prng()) {
    // Documented to always succeed.
    prng(out.data(), out.size());
    return {};
  }
  std::size_t done = 0;
  while (done < out.size()) {
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(out.size() - done, 1U << 30));
    const NTSTATUS status =
        BCryptGenRandom(nullptr, out.data() + done, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) {
      return make_error("cannot read random bytes: " + os_error_text(static_cast<long>(status)));
    }
    done += chunk;
  }
  return {};
}

}  // namespace quorila::integration::bridge
