// The text of a web notification as the desktop's notification service is
// to get it. A service that reads markup in a notification's body (it says
// so among its capabilities) would otherwise take the page's "<", ">" and
// "&" for markup: an address in angle brackets would vanish, and a page
// could put links of its own making, to any address, into the desktop's
// notification.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorila::shell {

// Whether the service reads markup in bodies, from the capabilities it
// announces ("body-markup").
bool reads_body_markup(const std::vector<std::string>& capabilities);

// The page's `body` as the service is to get it: as written for a service
// that shows bodies as plain text; with "&", "<" and ">" escaped as
// entities for one that reads markup, so that it shows exactly the page's
// text and no markup of the page's.
// A body longer than kMaxNotificationBody bytes is cut there (to whole
// characters) first: the bus takes messages of a limited size, and a
// notification shows a few lines only.
std::string notification_body(std::string_view body, bool reads_markup);

// The page's title as the service is to get it (always plain text), cut to
// kMaxNotificationTitle bytes (whole characters).
std::string notification_title(std::string_view title);

inline constexpr std::size_t kMaxNotificationBody = 16 * 1024;
inline constexpr std::size_t kMaxNotificationTitle = 1024;

}  // namespace quorila::shell
