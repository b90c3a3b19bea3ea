// UTS #46 through an ICU library that is looked up at run time (on Windows
// the system's icu.dll), with the little of ICU's C interface it needs
// declared here by hand: three functions, the option flags, the error bits
// and the info structure. tests/system_icu checks these declarations against
// ICU's own headers when it is built and runs SystemIcuIdna against a real
// ICU over the UTS #46 conformance data.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quorila::web::detail {

namespace icu_abi {

// UIDNAInfo.
struct IdnaInfo {
  std::int16_t size;
  std::int8_t is_transitional_different;
  std::int8_t reserved_b3;
  std::uint32_t errors;
  std::int32_t reserved_i2;
  std::int32_t reserved_i3;
};

// uidna_openUTS46, uidna_close and uidna_nameToUnicodeUTF8. ICU's status
// (UErrorCode) is an int-sized enum; the UIDNA handle is opaque.
using OpenFn = void* (*)(std::uint32_t options, int* status);
using CloseFn = void (*)(void* idna);
using NameToUnicodeFn = std::int32_t (*)(const void* idna, const char* name, std::int32_t length,
                                         char* dest, std::int32_t capacity, IdnaInfo* info,
                                         int* status);

inline constexpr const char* kOpenName = "uidna_openUTS46";
inline constexpr const char* kCloseName = "uidna_close";
inline constexpr const char* kNameToUnicodeName = "uidna_nameToUnicodeUTF8";

// UErrorCode: U_ZERO_ERROR and U_BUFFER_OVERFLOW_ERROR; values above zero
// are failures.
inline constexpr int kZeroError = 0;
inline constexpr int kBufferOverflowError = 15;

// Options.
inline constexpr std::uint32_t kUseStd3Rules = 0x2;
inline constexpr std::uint32_t kCheckBidi = 0x4;
inline constexpr std::uint32_t kCheckContextJ = 0x8;
inline constexpr std::uint32_t kNontransitionalToUnicode = 0x20;

// Error bits (UIDNAInfo::errors).
inline constexpr std::uint32_t kErrorEmptyLabel = 0x01;
inline constexpr std::uint32_t kErrorLabelTooLong = 0x02;
inline constexpr std::uint32_t kErrorDomainNameTooLong = 0x04;
inline constexpr std::uint32_t kErrorLeadingHyphen = 0x08;
inline constexpr std::uint32_t kErrorTrailingHyphen = 0x10;
inline constexpr std::uint32_t kErrorHyphen34 = 0x20;

}  // namespace icu_abi

// Finds one of ICU's functions by its plain name (icu_abi::kOpenName and
// the others); nullptr when the library lacks it.
using IcuLookup = void* (*)(void* context, const char* name);

// Two UTS #46 instances (lenient and strict) opened through the functions
// `lookup` finds; the library must stay loaded while the object lives.
// Instances are immutable once opened and safe to share between threads.
class SystemIcuIdna {
 public:
  SystemIcuIdna(IcuLookup lookup, void* context);
  ~SystemIcuIdna();
  SystemIcuIdna(const SystemIcuIdna&) = delete;
  SystemIcuIdna& operator=(const SystemIcuIdna&) = delete;

  // Every function was found and both instances opened.
  bool available() const { return lenient_ != nullptr && strict_ != nullptr; }

  // uts46_process through this ICU (see web/idna.h). Only when available().
  Result<std::string> process(std::string_view domain, bool be_strict) const;

 private:
  icu_abi::OpenFn open_ = nullptr;
  icu_abi::CloseFn close_ = nullptr;
  icu_abi::NameToUnicodeFn to_unicode_ = nullptr;
  void* lenient_ = nullptr;
  void* strict_ = nullptr;
};

}  // namespace quorila::web::detail
