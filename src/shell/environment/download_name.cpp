#include "shell/environment/download_name.h"

#include <array>

namespace quorila::shell {
namespace {

// `suffix` must be in lower case: only the ASCII capitals of `text` are folded.
bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  text.remove_prefix(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

// Where the extension starts: the last dot that is not the first character,
// or the start of a double archive extension.
std::size_t extension_start(std::string_view name) {
  static constexpr std::array<std::string_view, 5> kDouble = {".tar.gz", ".tar.bz2", ".tar.xz",
                                                              ".tar.zst", ".tar.lz"};
  for (std::string_view ext : kDouble) {
    // Strictly longer, so a file named just ".tar.gz" goes on to the last dot and becomes ".tar
    // (1).gz".
    if (name.size() > ext.size() && ends_with_ignoring_case(name, ext)) {
      return name.size() - ext.size();
    }
  }
  const std::size_t dot = name.rfind('.');
  // ".profile" has no extension here and becomes ".profile (1)".
  return dot == std::string_view::npos || dot == 0 ? name.size() : dot;
}

// The first `max_bytes` bytes of `text` or fewer, ending on a character's
// boundary (a UTF-8 continuation byte is 10xxxxxx).
std::string_view cut_to(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t at = max_bytes;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return text.substr(0, at);
}

// `name` within `max_bytes`: shortened before its extension, or at its end
// when the extension alone takes all the room.
std::string fitted_name(std::string_view name, std::size_t max_bytes) {
  if (name.size() <= max_bytes) return std::string(name);
  const std::string_view extension = name.substr(extension_start(name));
  if (extension.size() >= max_bytes) return std::string(cut_to(name, max_bytes));
  std::string out(
      cut_to(name.substr(0, name.size() - extension.size()), max_bytes - extension.size()));
  out += extension;
  return out;
}

}  // namespace

std::string safe_download_name(std::string_view suggested) {
  // Only the last component: a name must not reach another folder.
  const std::size_t slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  std::string name;
  for (char c : suggested) {
    const auto byte = static_cast<unsigned char>(c);
    // Compared unsigned: where char is signed, UTF-8 bytes from 0x80 up would be negative and get
    // dropped.
    if (byte < 0x20 || byte == 0x7f) continue;
    name += c;
  }
  const std::size_t first = name.find_first_not_of(' ');
  const std::size_t last = name.find_last_not_of(" .");
  if (first == std::string::npos || last == std::string::npos || last < first) return "download";
  name = name.substr(first, last + 1 - first);
  // Nothing but dots would name this folder or its parent.
  if (name.find_first_not_of('.') == std::string::npos) return "download";
  return name;
}

std::string numbered_name(std::string_view name, unsigned n) {
  const std::size_t at = extension_start(name);
  std::string out(name.substr(0, at));
  out += " (" + std::to_string(n) + ")";
  out += name.substr(at);
  return out;
}

std::string partial_download_name(std::string_view name, std::size_t max_bytes) {
  static constexpr std::string_view kStart = ".", kEnd = ".part", kCut = "~";
  static constexpr std::size_t kKeptEnd = 32;  // bytes kept from the name's end
  const std::size_t room = max_bytes > kStart.size() + kEnd.size() + kCut.size() + kKeptEnd
                               ? max_bytes - kStart.size() - kEnd.size()
                               : 0;
  if (name.size() <= room || room == 0) {
    return std::string(kStart) + std::string(name) + std::string(kEnd);
  }
  // Cut at character boundaries: a UTF-8 continuation byte is 10xxxxxx.
  const auto continues = [&](std::size_t at) {
    return at < name.size() && (static_cast<unsigned char>(name[at]) & 0xC0) == 0x80;
  };
  std::size_t tail = name.size() - kKeptEnd;
  while (continues(tail)) ++tail;
  std::size_t head = room - kCut.size() - (name.size() - tail);
  while (head > 0 && continues(head)) --head;
  return std::string(kStart) + std::string(name.substr(0, head)) + std::string(kCut) +
         std::string(name.substr(tail)) + std::string(kEnd);
}

std::optional<std::string> claim_download_name(std::string_view suggested,
                                               const std::function<bool(const std::string&)>& claim,
                                               unsigned max_tries) {
  // The longest name a file can have.
  constexpr std::size_t kMaxName = 255;
  const std::string name = safe_download_name(suggested);
  for (unsigned n = 0; n < max_tries; ++n) {
    std::string candidate =
        n == 0 ? fitted_name(name, kMaxName)
               : numbered_name(
                     fitted_name(name, kMaxName - (" (" + std::to_string(n) + ")").size()), n);
    if (claim(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace quorila::shell
