/*
 * Cuts a notification's title and body to their byte limits and escapes the body for a service
 * that reads markup.
 */
#include "shell/environment/notification_text.h"

#include <algorithm>

namespace quorila::shell {

namespace {

// The first `max_bytes` of `text` or fewer, ending on a character's boundary
// (a UTF-8 continuation byte is 10xxxxxx).
std::string_view cut_to(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // text[at] is the first byte left out; while it continues a character, the cut moves back, so a
  // character across the limit goes whole.
  std::size_t at = max_bytes;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return text.substr(0, at);
}

}  // namespace

bool reads_body_markup(const std::vector<std::string>& capabilities) {
  return std::find(capabilities.begin(), capabilities.end(), "body-markup") != capabilities.end();
}

std::string notification_title(std::string_view title) {
  return std::string(cut_to(title, kMaxNotificationTitle));
}

std::string notification_body(std::string_view body, bool reads_markup) {
  // Cut before escaping, so no entity is split; the result can therefore exceed the limit ("&"
  // grows to five bytes).
  body = cut_to(body, kMaxNotificationBody);
  if (!reads_markup) return std::string(body);
  std::string out;
  out.reserve(body.size());
  for (char c : body) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace quorila::shell
