// A GTK window's taskbar side: the unread count and the downloads' progress
// on the program's launcher icon, and a call for attention as the window's
// urgency hint (which task bars and window managers show) and the launcher
// icon's "urgent".
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string>

#include "shell/desktop/taskbar.h"

namespace quorila::shell::gtk {

class WindowTaskbar final : public desktop::Taskbar {
 public:
  WindowTaskbar(GtkWindow* window, std::string app_identifier);
  ~WindowTaskbar() override;
  WindowTaskbar(const WindowTaskbar&) = delete;
  WindowTaskbar& operator=(const WindowTaskbar&) = delete;

  void show_count(const std::optional<desktop::UnreadCount>& count) override;
  void show_progress(const std::optional<desktop::Progress>& progress) override;
  void ask_attention(bool on) override;

 private:
  GtkWindow* window_;
  std::string app_identifier_;
};

}  // namespace quorila::shell::gtk
