// UTS #46 through ICU (Linux).
#include <unicode/uidna.h>

#include <climits>
#include <cstdint>

#include "web/idna.h"
#include "web/idna_buffer.h"

namespace quorila::web::detail {
namespace {

class Uts46 {
 public:
  explicit Uts46(std::uint32_t options) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(options, &status);
    handle_ = U_SUCCESS(status) ? idna : nullptr;
  }
  ~Uts46() {
    if (handle_ != nullptr) uidna_close(handle_);
  }
  Uts46(const Uts46&) = delete;
  Uts46& operator=(const Uts46&) = delete;

  const UIDNA* get() const { return handle_; }

 private:
  UIDNA* handle_ = nullptr;
};

constexpr std::uint32_t kOptions =
    UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_UNICODE;

// Errors the URL-level processing does not treat as failures: hyphen
// placement (CheckHyphens is off) and DNS lengths, empty labels included
// (VerifyDnsLength is off).
constexpr std::uint32_t kIgnoredErrors =
    UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

const UIDNA* instance(bool be_strict) {
  // UTS #46 instances are immutable once opened and safe to share between
  // threads.
  static const Uts46 lenient(kOptions);
  static const Uts46 strict(kOptions | UIDNA_USE_STD3_RULES);
  return be_strict ? strict.get() : lenient.get();
}

}  // namespace

Result<std::string> uts46_process(std::string_view domain, bool be_strict) {
  const UIDNA* idna = instance(be_strict);
  if (idna == nullptr) return make_error("IDNA support is unavailable");
  if (domain.size() > INT32_MAX / 4) return make_error("domain is too long");

  // ToUnicode rather than ToASCII: the same mapping and checks, in time
  // linear in the domain (ICU's ToASCII splices each label's Punycode into
  // the middle of its buffer, which is quadratic in the number of labels, and
  // refuses labels of more than 1000 code points). The output is seldom
  // longer than the input; the retry covers domains that map to more.
  std::string out;
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  const BufferedResult converted =
      convert_with_buffer(domain.size(), out, [&](char* buffer, std::int32_t capacity) {
        info = UIDNA_INFO_INITIALIZER;
        status = U_ZERO_ERROR;
        const std::int32_t length =
            uidna_nameToUnicodeUTF8(idna, domain.data(), static_cast<std::int32_t>(domain.size()),
                                    buffer, capacity, &info, &status);
        return BufferedResult{length, status == U_BUFFER_OVERFLOW_ERROR};
      });
  if (U_FAILURE(status) || converted.length < 0) return make_error("IDNA conversion failed");
  std::uint32_t errors = info.errors;
  if (!be_strict) errors &= ~kIgnoredErrors;
  if (errors != 0) return make_error("domain is not a valid internationalized domain name");
  return out;
}

const char* uts46_backend() { return "ICU"; }

}  // namespace quorila::web::detail
