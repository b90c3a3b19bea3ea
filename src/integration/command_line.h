// Windows command lines: one argument quoted so that the C runtime and
// CommandLineToArgvW split it back into exactly that argument.
//
// Portable and pure, so that it is tested on every platform. The text is
// wide characters holding UTF-16 code units (as widen() makes them); only
// ASCII characters are special, so other characters pass through unchanged.
#pragma once

#include <string>
#include <string_view>

namespace quorila::integration {

// `argument` unchanged when it is not empty and has no blank, tab, line
// feed, vertical tab or double quote. Otherwise it is wrapped in double
// quotes; each embedded quote is escaped with a backslash and the
// backslashes right before it are doubled, and so are the backslashes at the
// end (they come before the closing quote). Other backslashes stay single.
std::wstring quote_windows_argument(std::wstring_view argument);

}  // namespace quorila::integration
