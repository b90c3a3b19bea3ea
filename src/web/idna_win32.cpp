// UTS #46 on Windows: the system's ICU (icu.dll, Windows 10 1903 and later)
// when it is there, otherwise the older IdnToAscii API, which on some systems
// (and under Wine) only does transitional processing ("faß.de" -> "fass.de").
#include <windows.h>

#include <climits>
#include <cstdint>
#include <string>

#include "web/idna.h"
#include "web/idna_buffer.h"

namespace quorila::web::detail {
namespace {

// The few ICU declarations needed, matching its C interface.
struct IcuIdnaInfo {
  std::int16_t size;
  std::int8_t is_transitional_different;
  std::int8_t reserved_b3;
  std::uint32_t errors;
  std::int32_t reserved_i2;
  std::int32_t reserved_i3;
};
using IcuOpenFn = void* (*)(std::uint32_t options, int* status);
using IcuCloseFn = void (*)(void* idna);
using IcuNameToUnicodeFn = std::int32_t (*)(const void* idna, const char* name, std::int32_t length,
                                            char* dest, std::int32_t capacity, IcuIdnaInfo* info,
                                            int* status);

constexpr int kIcuBufferOverflow = 15;
constexpr std::uint32_t kIcuUseStd3Rules = 0x2;
constexpr std::uint32_t kIcuCheckBidi = 0x4;
constexpr std::uint32_t kIcuCheckContextJ = 0x8;
constexpr std::uint32_t kIcuNontransitionalToUnicode = 0x20;
// Hyphen placement, empty labels and DNS lengths: not failures here.
constexpr std::uint32_t kIcuIgnoredErrors =
    0x01 /* empty label */ | 0x02 /* label too long */ | 0x04 /* domain name too long */ |
    0x08 /* leading hyphen */ | 0x10 /* trailing hyphen */ | 0x20 /* hyphen 3-4 */;

class SystemIcu {
 public:
  SystemIcu() {
    module_ = LoadLibraryExW(L"icu.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module_ == nullptr) return;
    open_ = reinterpret_cast<IcuOpenFn>(
        reinterpret_cast<void*>(GetProcAddress(module_, "uidna_openUTS46")));
    close_ = reinterpret_cast<IcuCloseFn>(
        reinterpret_cast<void*>(GetProcAddress(module_, "uidna_close")));
    to_unicode_ = reinterpret_cast<IcuNameToUnicodeFn>(
        reinterpret_cast<void*>(GetProcAddress(module_, "uidna_nameToUnicodeUTF8")));
    if (open_ == nullptr || close_ == nullptr || to_unicode_ == nullptr) return;
    const std::uint32_t options = kIcuCheckBidi | kIcuCheckContextJ | kIcuNontransitionalToUnicode;
    int status = 0;
    lenient_ = open_(options, &status);
    if (status > 0) lenient_ = nullptr;
    status = 0;
    strict_ = open_(options | kIcuUseStd3Rules, &status);
    if (status > 0) strict_ = nullptr;
  }
  ~SystemIcu() {
    if (close_ != nullptr) {
      if (lenient_ != nullptr) close_(lenient_);
      if (strict_ != nullptr) close_(strict_);
    }
    if (module_ != nullptr) FreeLibrary(module_);
  }
  SystemIcu(const SystemIcu&) = delete;
  SystemIcu& operator=(const SystemIcu&) = delete;

  bool available() const { return lenient_ != nullptr && strict_ != nullptr; }

  // ToUnicode: the labels are converted to Punycode by the caller, in linear
  // time (ICU's ToASCII is quadratic in the number of labels).
  Result<std::string> to_unicode(std::string_view domain, bool be_strict) const {
    std::string out;
    IcuIdnaInfo info{};
    int status = 0;
    const BufferedResult converted =
        convert_with_buffer(domain.size(), out, [&](char* buffer, std::int32_t capacity) {
          info = IcuIdnaInfo{};
          info.size = static_cast<std::int16_t>(sizeof(IcuIdnaInfo));
          status = 0;
          const std::int32_t length = to_unicode_(be_strict ? strict_ : lenient_, domain.data(),
                                                  static_cast<std::int32_t>(domain.size()), buffer,
                                                  capacity, &info, &status);
          return BufferedResult{length, status == kIcuBufferOverflow};
        });
    if (status > 0 || converted.length < 0) return make_error("IDNA conversion failed");
    std::uint32_t errors = info.errors;
    if (!be_strict) errors &= ~kIcuIgnoredErrors;
    if (errors != 0) return make_error("domain is not a valid internationalized domain name");
    return out;
  }

 private:
  HMODULE module_ = nullptr;
  IcuOpenFn open_ = nullptr;
  IcuCloseFn close_ = nullptr;
  IcuNameToUnicodeFn to_unicode_ = nullptr;
  void* lenient_ = nullptr;
  void* strict_ = nullptr;
};

const SystemIcu& system_icu() {
  static const SystemIcu icu;
  return icu;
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
  const SystemIcu& icu = system_icu();
  if (icu.available()) return icu.to_unicode(domain, be_strict);
  return idn_to_ascii(domain, be_strict);
}

const char* uts46_backend() { return system_icu().available() ? "system ICU" : "IdnToAscii"; }

}  // namespace quorila::web::detail
