// What the program shows on its taskbar button (Windows) or launcher icon
// (Linux docks and task managers): one small interface, one backend per
// platform. Calls come on the main thread, only when something changes;
// none comes before there is something to show.
#pragma once

#include <optional>

#include "shell/desktop/download_progress.h"
#include "shell/desktop/unread_count.h"

namespace quorila::shell::desktop {

class Taskbar {
 public:
  virtual ~Taskbar() = default;
  // The unread count, or none: the badge goes.
  virtual void show_count(const std::optional<UnreadCount>& count) = 0;
  // The downloads' progress, or none: the bar goes.
  virtual void show_progress(const std::optional<Progress>& progress) = 0;
  // Asks for the user's attention (a flashing or marked button), or stops.
  virtual void ask_attention(bool on) = 0;
};

}  // namespace quorila::shell::desktop
