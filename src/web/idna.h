// Domain names to ASCII, as URLs need them: UTS #46 processing with
// CheckHyphens off, CheckBidi and CheckJoiners on, UseSTD3ASCIIRules off,
// nontransitional processing and no DNS length checks (all four strict
// options come on with `be_strict`), followed by the URL-level checks: an
// empty result and forbidden domain code points fail.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace quorila::web {

// `domain` is UTF-8 (already percent-decoded). Returns the ASCII form, e.g.
// "Faß.de" -> "xn--fa-hia.de".
Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);

// True for the code points a host may never contain: NUL, tab, LF, CR, space,
// # / : < > ? @ [ \ ] ^ |.
bool is_forbidden_host_code_point(unsigned char c);

// Forbidden host code points plus C0 controls, % and DEL.
bool is_forbidden_domain_code_point(unsigned char c);

namespace detail {

// The platform's UTS #46 processing with the options above: mapping,
// normalisation, decoding of Punycode labels and the checks, without the
// URL-level checks. Gives the domain with its labels in Unicode (UTF-8);
// the IdnToAscii fallback on Windows gives its ASCII result. Implemented
// once per platform (idna_icu.cpp, idna_win32.cpp).
Result<std::string> uts46_process(std::string_view domain, bool be_strict);

// uts46_process, then every non-ASCII label to Punycode and, when strict,
// the DNS length checks: the library's ToASCII, without the table updates
// and the URL-level checks.
Result<std::string> uts46_to_ascii(std::string_view domain, bool be_strict);

// The labels of an ASCII domain that are valid Punycode ("xn--" and more)
// back in Unicode (UTF-8), the others as they are: the IdnToAscii fallback on
// Windows gives Punycode, where the table updates work on Unicode.
std::string punycode_labels_to_unicode(std::string_view ascii);

// Which implementation uts46_process uses: "ICU" (Linux), "system ICU"
// (Windows with icu.dll) or "IdnToAscii" (older Windows, Wine).
const char* uts46_backend();

}  // namespace detail

}  // namespace quorila::web
