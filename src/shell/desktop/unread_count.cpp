#include "shell/desktop/unread_count.h"

namespace quorila::shell::desktop {

std::string UnreadCount::label() const {
  if (value > kMaxShown) return std::to_string(kMaxShown) + "+";
  return std::to_string(value);
}

std::string UnreadCount::description() const { return label() + " unread"; }

std::optional<UnreadCount> unread_count_in_title(std::string_view title) {
  if (title.empty() || title.front() != '(') return std::nullopt;
  std::size_t i = 1;
  unsigned value = 0;
  bool digits = false;
  while (i < title.size() && title[i] >= '0' && title[i] <= '9') {
    digits = true;
    // Counts beyond the maximum all read the same: stop growing there, so
    // that no length of digits overflows.
    if (value <= UnreadCount::kMaxShown) {
      value = value * 10 + static_cast<unsigned>(title[i] - '0');
    }
    ++i;
  }
  if (!digits) return std::nullopt;
  bool more = false;
  if (i < title.size() && title[i] == '+') {
    more = true;
    ++i;
  }
  if (i >= title.size() || title[i] != ')') return std::nullopt;
  ++i;
  if (i < title.size() && title[i] != ' ') return std::nullopt;
  if (value == 0) return std::nullopt;
  // "(99+)": more than the number written.
  if (more && value >= UnreadCount::kMaxShown) value = UnreadCount::kMaxShown + 1;
  if (value > UnreadCount::kMaxShown) value = UnreadCount::kMaxShown + 1;
  return UnreadCount{value};
}

}  // namespace quorila::shell::desktop
