// Windows path rules the opener needs, kept portable and pure so that they
// are tested on every platform.
//
// Text is wide characters holding UTF-16 code units (as widen() makes them);
// lengths are counted in those units, as Windows counts them.
#pragma once

#include <string>
#include <string_view>

namespace quorila::integration {

// The prefix that makes Windows take a path verbatim: "\\?\".
inline constexpr std::wstring_view kVerbatimPrefix = L"\\\\?\\";

bool has_verbatim_prefix(std::wstring_view path);

// Whether `name` is usable as a file or folder name in an ordinary path:
// 1 to 255 characters, no control character and none of " * / : < > ? \ |,
// not ending in a blank or a dot, and its stem (the text before the first
// dot) not a reserved device name (AUX, CON, NUL, PRN, COM1-COM9, LPT1-LPT9,
// in any letter case).
bool is_plain_file_name(std::wstring_view name);

// `path` without the verbatim prefix when it is a drive path ("\\?\C:\...")
// that means the same without the prefix: at most 260 characters long once
// the prefix is gone, and every name after the drive a plain file name (a
// single separator at the end is allowed). Any other path comes back
// unchanged, prefix and all.
std::wstring without_verbatim_prefix(std::wstring_view path);

// The folder part of `path`, by the rules of the standard library's
// filesystem::path on Windows: the text up to the end of its next-to-last
// element, where the elements are the root name ("C:", "\\server"), the
// root folder (none after a server name), each name, and an empty name after
// a separator at the end. So "C:\a\b" gives "C:\a", "C:\a" gives "C:\",
// "C:\a\b\" gives "C:\a\b", "\\server\share" gives "\\server"; a path with no
// name after its root ("C:\") is its own parent; a single name ("a") has none
// (empty). Both separators count.
std::wstring windows_parent_path(std::wstring_view path);

}  // namespace quorila::integration
