// What a window's web view reports for the desktop (the taskbar button or
// launcher icon): its page's title, its downloads, the notifications it
// shows, and the window being activated. The host decides what, if
// anything, the desktop shows of it (taskbar_rules.h).
#pragma once

#include <string>
#include <variant>

#include "shell/desktop/download_progress.h"

namespace quorila::shell::desktop {

// The top-level document's title changed, or a new document was committed
// (its title is then empty until it sets one). `committed_url` is the
// address of the committed top-level document, never one still loading.
struct TitleChanged {
  std::string title;
  std::string committed_url;
};

// A page of the window showed a web notification.
struct NotificationShown {};

// The window became the active window, or stopped being it.
struct WindowActivation {
  bool active = false;
};

using DesktopEvent =
    std::variant<TitleChanged, NotificationShown, WindowActivation, DownloadUpdate>;

}  // namespace quorila::shell::desktop
