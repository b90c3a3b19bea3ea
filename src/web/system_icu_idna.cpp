/*
 * Runs UTS #46 processing through function pointers looked up at run time. The constructor finds
 * three functions and opens a lenient and a strict instance; if a step fails, available() stays
 * false and process returns an error. process picks an instance, converts into a buffer that may
 * be enlarged once, then decides which of the reported errors count.
 */
#include "web/system_icu_idna.h"

#include <cstdint>

#include "web/idna.h"
#include "web/idna_buffer.h"

namespace quorila::web::detail {
namespace {

using namespace icu_abi;

constexpr std::uint32_t kOptions = kCheckBidi | kCheckContextJ | kNontransitionalToUnicode;

// Hyphen placement, empty labels and DNS lengths: not failures here.
constexpr std::uint32_t kIgnoredErrors = kErrorEmptyLabel | kErrorLabelTooLong |
                                         kErrorDomainNameTooLong | kErrorLeadingHyphen |
                                         kErrorTrailingHyphen | kErrorHyphen34;

template <typename Fn>
Fn find(IcuLookup lookup, void* context, const char* name) {
  // Nothing checks the cast, so Fn must match the function's real signature and calling
  // convention.
  return reinterpret_cast<Fn>(lookup(context, name));
}

}  // namespace

SystemIcuIdna::SystemIcuIdna(IcuLookup lookup, void* context)
    : open_(find<OpenFn>(lookup, context, kOpenName)),
      close_(find<CloseFn>(lookup, context, kCloseName)),
      to_unicode_(find<NameToUnicodeFn>(lookup, context, kNameToUnicodeName)) {
  // Both instances stay null here, which is what available() tests.
  if (open_ == nullptr || close_ == nullptr || to_unicode_ == nullptr) return;
  int status = kZeroError;
  lenient_ = open_(kOptions, &status);
  // Values below zero are ICU warnings and leave the instance usable.
  if (status > kZeroError) lenient_ = nullptr;
  status = kZeroError;
  strict_ = open_(kOptions | kUseStd3Rules, &status);
  if (status > kZeroError) strict_ = nullptr;
}

SystemIcuIdna::~SystemIcuIdna() {
  // Without `close_` the constructor opened nothing. The instances are tested separately, as one
  // may have opened without the other.
  if (close_ == nullptr) return;
  if (lenient_ != nullptr) close_(lenient_);
  if (strict_ != nullptr) close_(strict_);
}

// ToUnicode: the labels are converted to Punycode by the caller, in linear
// time (ICU's ToASCII is quadratic in the number of labels).
Result<std::string> SystemIcuIdna::process(std::string_view domain, bool be_strict) const {
  if (!available()) return make_error("IDNA support is unavailable");
  if (domain.empty()) return std::string();
  // Keeps the first buffer, one and a half times the input plus 64, within a 32-bit capacity.
  if (domain.size() > INT32_MAX / 4) return make_error("domain is too long");
  std::string out;
  IdnaInfo info{};
  int status = kZeroError;
  const BufferedResult converted =
      convert_with_buffer(domain.size(), out, [&](char* buffer, std::int32_t capacity) {
        // Reset for each attempt: ICU returns at once when the incoming status is a failure, so a
        // leftover overflow would defeat the retry. It also rejects an info structure without its
        // size.
        info = IdnaInfo{};
        info.size = static_cast<std::int16_t>(sizeof(IdnaInfo));
        status = kZeroError;
        const std::int32_t length =
            to_unicode_(be_strict ? strict_ : lenient_, domain.data(),
                        static_cast<std::int32_t>(domain.size()), buffer, capacity, &info, &status);
        return BufferedResult{length, status == kBufferOverflowError};
      });
  if (status > kZeroError || converted.length < 0) return make_error("IDNA conversion failed");
  std::uint32_t errors = info.errors;
  // Lenient mode accepts "ab--c" by clearing its hyphen bit; strict mode fails on any bit.
  if (!be_strict) errors &= ~kIgnoredErrors;
  if (errors != 0) return make_error("domain is not a valid internationalized domain name");
  return out;
}

}  // namespace quorila::web::detail
