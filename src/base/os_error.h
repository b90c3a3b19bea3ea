// Operating-system error codes as text.
#pragma once

#include <string>

namespace quorila {

// The system's own message for `code` (an errno value on POSIX systems; a
// system error code or HRESULT on Windows), without a trailing line break.
std::string system_message(long code);

// The system's message, then " (os error N)".
std::string os_error_text(long code);

}  // namespace quorila
