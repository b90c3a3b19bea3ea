// Operating-system error codes as text: the system's message for the code,
// then " (os error N)".
#pragma once

#include <string>

namespace quorila {

std::string os_error_text(long code);

}  // namespace quorila
