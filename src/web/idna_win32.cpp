// UTS #46 on Windows: the system's ICU (icu.dll, Windows 10 1903 and later,
// through web/system_icu_idna.h) when it is there, otherwise the older
// IdnToAscii API, which on some systems (and under Wine) only does
// transitional processing ("faß.de" -> "fass.de").
#include <windows.h>

#include <climits>
#include <cstdint>
#include <string>

#include "web/idna.h"
#include "web/system_icu_idna.h"

namespace quorila::web::detail {
namespace {

// icu.dll from the system folder, kept loaded while the instances live.
class SystemIcu {
 public:
  SystemIcu() : module_(LoadLibraryExW(L"icu.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {}
  ~SystemIcu() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  SystemIcu(const SystemIcu&) = delete;
  SystemIcu& operator=(const SystemIcu&) = delete;

  const SystemIcuIdna& idna() const { return idna_; }

 private:
  static void* lookup(void* module, const char* name) {
    if (module == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
  }

  HMODULE module_;
  SystemIcuIdna idna_{&lookup, module_};  // closed before the module is freed
};

const SystemIcuIdna& system_icu() {
  static const SystemIcu icu;
  return icu.idna();
}

Result<std::string> idn_to_ascii(std::string_view domain, bool be_strict) {
  const int wide_length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, domain.data(),
                                              static_cast<int>(domain.size()), nullptr, 0);
  if (wide_length <= 0) return make_error("domain is not valid UTF-8");
  std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, domain.data(), static_cast<int>(domain.size()),
                      wide.data(), wide_length);
  const DWORD flags = be_strict ? IDN_USE_STD3_ASCII_RULES : 0;
  const int ascii_length = IdnToAscii(flags, wide.data(), wide_length, nullptr, 0);
  if (ascii_length <= 0) return make_error("domain is not a valid internationalized domain name");
  std::wstring ascii(static_cast<std::size_t>(ascii_length), L'\0');
  if (IdnToAscii(flags, wide.data(), wide_length, ascii.data(), ascii_length) <= 0) {
    return make_error("domain is not a valid internationalized domain name");
  }
  std::string out;
  out.reserve(ascii.size());
  for (wchar_t c : ascii) {
    if (c > 0x7F) return make_error("IDNA conversion gave a non-ASCII result");
    out += static_cast<char>(c);
  }
  return out;
}

}  // namespace

Result<std::string> uts46_process(std::string_view domain, bool be_strict) {
  if (domain.empty()) return std::string();
  if (domain.size() > INT_MAX / 4) return make_error("domain is too long");
  const SystemIcuIdna& icu = system_icu();
  if (icu.available()) return icu.process(domain, be_strict);
  return idn_to_ascii(domain, be_strict);
}

const char* uts46_backend() { return system_icu().available() ? "system ICU" : "IdnToAscii"; }

}  // namespace quorila::web::detail
