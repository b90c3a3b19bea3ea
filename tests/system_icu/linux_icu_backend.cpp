// The UTS #46 step of the web library in these tests: SystemIcuIdna, the
// Windows build's path to the system's ICU, with the Linux ICU in place of
// icu.dll, loaded and looked up by name at run time. A Linux ICU exports its
// C functions under versioned names (uidna_close_72).
#include <dlfcn.h>
#include <unicode/uvernum.h>

#include <string>

#include "web/idna.h"
#include "web/system_icu_idna.h"

namespace quorila::web::detail {
namespace {

void* lookup(void* library, const char* name) {
  if (library == nullptr) return nullptr;
  return dlsym(library, (std::string(name) + "_" U_ICU_VERSION_SHORT).c_str());
}

struct LinuxIcu {
  // Declared first. The library stays loaded for the life of the program,
  // as the system's library does on Windows: unloading it would take ICU's
  // own caches with it, which a leak checker then reports as lost.
  void* library = dlopen("libicuuc.so." U_ICU_VERSION_SHORT, RTLD_NOW | RTLD_LOCAL);
  SystemIcuIdna idna{&lookup, library};
};

const SystemIcuIdna& linux_icu() {
  static const LinuxIcu icu;
  return icu.idna;
}

}  // namespace

Result<std::string> uts46_process(std::string_view domain, bool be_strict) {
  return linux_icu().process(domain, be_strict);
}

const char* uts46_backend() {
  return linux_icu().available() ? "system ICU" : "system ICU (libicuuc not loaded)";
}

}  // namespace quorila::web::detail
