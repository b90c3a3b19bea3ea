// The hand-written ICU declarations of web/system_icu_idna.h against ICU's
// own header: the same names, values, sizes and layout, or this does not
// compile. (Nothing here runs.)
#include <unicode/uidna.h>
#include <unicode/uvernum.h>

#include <cstddef>
#include <string_view>
#include <type_traits>

#include "web/system_icu_idna.h"

namespace {

namespace abi = quorila::web::detail::icu_abi;

// Option flags, error bits and status codes.
static_assert(abi::kUseStd3Rules == UIDNA_USE_STD3_RULES);
static_assert(abi::kCheckBidi == UIDNA_CHECK_BIDI);
static_assert(abi::kCheckContextJ == UIDNA_CHECK_CONTEXTJ);
static_assert(abi::kNontransitionalToUnicode == UIDNA_NONTRANSITIONAL_TO_UNICODE);
static_assert(abi::kErrorEmptyLabel == UIDNA_ERROR_EMPTY_LABEL);
static_assert(abi::kErrorLabelTooLong == UIDNA_ERROR_LABEL_TOO_LONG);
static_assert(abi::kErrorDomainNameTooLong == UIDNA_ERROR_DOMAIN_NAME_TOO_LONG);
static_assert(abi::kErrorLeadingHyphen == UIDNA_ERROR_LEADING_HYPHEN);
static_assert(abi::kErrorTrailingHyphen == UIDNA_ERROR_TRAILING_HYPHEN);
static_assert(abi::kErrorHyphen34 == UIDNA_ERROR_HYPHEN_3_4);
static_assert(abi::kZeroError == U_ZERO_ERROR);
static_assert(abi::kBufferOverflowError == U_BUFFER_OVERFLOW_ERROR);
static_assert(sizeof(UErrorCode) == sizeof(int) &&
              std::is_signed_v<std::underlying_type_t<UErrorCode>>);

// The info structure, field by field.
template <typename A, typename B>
constexpr bool same_integer() {
  if constexpr (std::is_integral_v<A> && std::is_integral_v<B>) {
    return sizeof(A) == sizeof(B) && std::is_signed_v<A> == std::is_signed_v<B>;
  } else {
    return false;
  }
}
#define SAME_FIELD(ours, theirs)                                                                \
  static_assert(offsetof(abi::IdnaInfo, ours) == offsetof(UIDNAInfo, theirs) &&                 \
                    same_integer<decltype(abi::IdnaInfo::ours), decltype(UIDNAInfo::theirs)>(), \
                "IdnaInfo::" #ours " differs from UIDNAInfo::" #theirs)
SAME_FIELD(size, size);
SAME_FIELD(is_transitional_different, isTransitionalDifferent);
SAME_FIELD(reserved_b3, reservedB3);
SAME_FIELD(errors, errors);
SAME_FIELD(reserved_i2, reservedI2);
SAME_FIELD(reserved_i3, reservedI3);
#undef SAME_FIELD
static_assert(sizeof(abi::IdnaInfo) == sizeof(UIDNAInfo));
static_assert(alignof(abi::IdnaInfo) == alignof(UIDNAInfo));

// The functions: as many parameters, each passed the same way. A pointer to
// void stands for ICU's opaque UIDNA; pointers to structures point to ones
// of the same size (the layout is checked above); enums count as their
// underlying type.
template <typename T>
using Plain = typename std::conditional_t<std::is_enum_v<T>, std::underlying_type<T>,
                                          std::type_identity<T>>::type;

template <typename Ours, typename Theirs>
constexpr bool same_pointee() {
  if constexpr (std::is_const_v<Ours> != std::is_const_v<Theirs>) {
    return false;
  } else if constexpr (std::is_void_v<Ours>) {
    return std::is_class_v<Theirs>;
  } else if constexpr (std::is_class_v<Ours> || std::is_class_v<Theirs>) {
    return std::is_class_v<Ours> && std::is_class_v<Theirs> && sizeof(Ours) == sizeof(Theirs);
  } else {
    return same_integer<Plain<Ours>, Plain<Theirs>>();
  }
}

template <typename Ours, typename Theirs>
constexpr bool same_parameter() {
  if constexpr (std::is_pointer_v<Ours> || std::is_pointer_v<Theirs>) {
    if constexpr (std::is_pointer_v<Ours> && std::is_pointer_v<Theirs>) {
      return same_pointee<std::remove_pointer_t<Ours>, std::remove_pointer_t<Theirs>>();
    } else {
      return false;
    }
  } else if constexpr (std::is_void_v<Ours> || std::is_void_v<Theirs>) {
    return std::is_same_v<Ours, Theirs>;
  } else {
    return same_integer<Plain<Ours>, Plain<Theirs>>();
  }
}

template <typename Ours, typename Theirs>
struct SameCall : std::false_type {};
template <typename R1, typename... A1, typename R2, typename... A2>
struct SameCall<R1 (*)(A1...), R2 (*)(A2...)> {
  static constexpr bool value = [] {
    if constexpr (sizeof...(A1) != sizeof...(A2)) {
      return false;
    } else {
      return same_parameter<R1, R2>() && (same_parameter<A1, A2>() && ...);
    }
  }();
};

static_assert(SameCall<abi::OpenFn, decltype(&uidna_openUTS46)>::value);
static_assert(SameCall<abi::CloseFn, decltype(&uidna_close)>::value);
static_assert(SameCall<abi::NameToUnicodeFn, decltype(&uidna_nameToUnicodeUTF8)>::value);

// The names looked up: ICU's C names, which its header renames to the
// versioned names a Linux ICU exports (uidna_close -> uidna_close_72).
#define QUORILA_NAME_OF(f) #f
#define QUORILA_EXPORTED_NAME(f) QUORILA_NAME_OF(f)
constexpr bool same_name(std::string_view ours, std::string_view exported) {
  return exported.substr(0, ours.size()) == ours &&
         exported.substr(ours.size()) == "_" U_ICU_VERSION_SHORT;
}
static_assert(same_name(abi::kOpenName, QUORILA_EXPORTED_NAME(uidna_openUTS46)));
static_assert(same_name(abi::kCloseName, QUORILA_EXPORTED_NAME(uidna_close)));
static_assert(same_name(abi::kNameToUnicodeName, QUORILA_EXPORTED_NAME(uidna_nameToUnicodeUTF8)));

}  // namespace
