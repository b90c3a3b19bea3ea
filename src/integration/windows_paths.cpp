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

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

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

std::wstring windows_parent_path(std::wstring_view path) {
  std::size_t i = 0;
  std::size_t ends[2] = {0, 0};  // where the last two elements end
  std::size_t elements = 0;
  const auto element_ends_at = [&](std::size_t end) {
    ends[0] = ends[1];
    ends[1] = end;
    ++elements;
  };
  // Root name: a drive, or two separators and a server name. After a
  // server name the library sees no root folder, only separators.
  // (A server name with nothing after it is a name under the root folder.)
  bool server = false;
  std::size_t server_end = 2;
  if (path.size() >= 3 && is_separator(path[0]) && is_separator(path[1]) &&
      !is_separator(path[2])) {
    while (server_end < path.size() && !is_separator(path[server_end])) ++server_end;
    server = server_end < path.size();
  }
  if (server) {
    i = server_end;
    element_ends_at(i);
  } else if (path.size() >= 2 && path[1] == L':') {
    i = 2;
    element_ends_at(i);
  }
  // Root folder: the first separator stands for the run.
  if (!server && i < path.size() && is_separator(path[i])) {
    element_ends_at(i + 1);
    while (i < path.size() && is_separator(path[i])) ++i;
  }
  bool has_name = false;
  while (i < path.size()) {
    if (is_separator(path[i])) {
      while (i < path.size() && is_separator(path[i])) ++i;
      if (i == path.size()) {  // an empty name after a separator at the end
        element_ends_at(i);
        has_name = true;
      }
      continue;
    }
    while (i < path.size() && !is_separator(path[i])) ++i;
    element_ends_at(i);
    has_name = true;
  }
  if (!has_name) return std::wstring(path);
  if (elements < 2) return {};  // a single name: no folder part
  return std::wstring(path.substr(0, ends[0]));
}

}  // namespace quorila::integration
