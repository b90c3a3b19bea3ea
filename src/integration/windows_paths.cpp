#include "integration/windows_paths.h"

#include <array>

#include "base/ascii.h"

namespace quorila::integration {
namespace {

constexpr std::size_t kMaxNameLength = 255;
constexpr std::size_t kMaxPathLength = 260;

constexpr std::array<std::wstring_view, 22> kReservedNames = {
    L"AUX",  L"CON",  L"NUL",  L"PRN",  L"COM1", L"COM2", L"COM3", L"COM4",
    L"COM5", L"COM6", L"COM7", L"COM8", L"COM9", L"LPT1", L"LPT2", L"LPT3",
    L"LPT4", L"LPT5", L"LPT6", L"LPT7", L"LPT8", L"LPT9"};

bool is_forbidden_in_name(wchar_t c) {
  return c < 0x20 || std::wstring_view(L"\"*/:<>?\\|").find(c) != std::wstring_view::npos;
}

}  // namespace

bool has_verbatim_prefix(std::wstring_view path) { return path.starts_with(kVerbatimPrefix); }

bool is_plain_file_name(std::wstring_view name) {
  if (name.empty() || name.size() > kMaxNameLength) return false;
  for (const wchar_t c : name) {
    if (is_forbidden_in_name(c)) return false;
  }
  if (name.back() == L' ' || name.back() == L'.') return false;
  const std::wstring_view stem = name.substr(0, name.find(L'.'));
  for (const std::wstring_view reserved : kReservedNames) {
    if (equals_ignoring_ascii_case(stem, reserved)) return false;
  }
  return true;
}

std::wstring without_verbatim_prefix(std::wstring_view path) {
  const std::wstring unchanged(path);
  if (!has_verbatim_prefix(path)) return unchanged;
  const std::wstring_view rest = path.substr(kVerbatimPrefix.size());
  // A drive and its root: "C:\". Without the separator, "C:" would mean the
  // drive's current folder.
  if (rest.size() < 3 || !is_ascii_alpha(rest[0]) || rest[1] != L':' || rest[2] != L'\\') {
    return unchanged;
  }
  if (rest.size() > kMaxPathLength) return unchanged;
  const std::wstring_view names = rest.substr(3);
  std::size_t start = 0;
  while (start < names.size()) {
    std::size_t end = names.find(L'\\', start);
    if (end == std::wstring_view::npos) end = names.size();
    // Also rejects the empty name between two separators: only the verbatim
    // form keeps it.
    if (!is_plain_file_name(names.substr(start, end - start))) return unchanged;
    start = end + 1;
  }
  return std::wstring(rest);
}

}  // namespace quorila::integration
