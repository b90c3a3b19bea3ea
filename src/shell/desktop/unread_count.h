// The unread count a page shows in its title: mail and chat services put it
// in parentheses at the start ("(3) Inbox"). The desktop shows it on the
// program's taskbar button or launcher icon.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorila::shell::desktop {

struct UnreadCount {
  // At most kMaxShown; a larger count (or one the page writes as "99+")
  // is kMaxShown + 1 and reads "99+".
  unsigned value = 0;

  static constexpr unsigned kMaxShown = 99;

  // What the badge says: "3", or "99+" beyond the maximum.
  std::string label() const;
  // What a screen reader says about the badge: "3 unread".
  std::string description() const;

  friend bool operator==(const UnreadCount&, const UnreadCount&) = default;
};

// The count at the start of `title`: "(", one or more ASCII digits, an
// optional "+", ")", then the end or a space. Leading zeros are read as
// digits. A count of 0, or anything else ("Inbox (3)", "(3 new)", "(-1)",
// "(x)"), is no count.
std::optional<UnreadCount> unread_count_in_title(std::string_view title);

}  // namespace quorila::shell::desktop
