// A Win32 window's taskbar button: the unread count as an overlay icon
// (a drawn badge, with a description for screen readers), the downloads'
// progress in the button, and a flashing button to ask for attention. The
// taskbar's object is made at the first call, never at start-up.
#pragma once

#include <windows.h>

#include <shobjidl.h>
#include <wrl/client.h>

#include <optional>

#include "shell/desktop/taskbar.h"

namespace quorila::shell::win32 {

class TaskbarButton final : public desktop::Taskbar {
 public:
  explicit TaskbarButton(HWND window) : window_(window) {}
  ~TaskbarButton() override;
  TaskbarButton(const TaskbarButton&) = delete;
  TaskbarButton& operator=(const TaskbarButton&) = delete;

  void show_count(const std::optional<desktop::UnreadCount>& count) override;
  void show_progress(const std::optional<desktop::Progress>& progress) override;
  void ask_attention(bool on) override;

  // The message the shell sends a window when its taskbar button has been
  // made (also again after the shell restarts).
  static UINT button_created_message();
  // The button has been made afresh: what it showed is shown again.
  void button_created();

 private:
  ITaskbarList3* list();
  void apply_count();
  void apply_progress();

  HWND window_;
  Microsoft::WRL::ComPtr<ITaskbarList3> list_;
  bool list_failed_ = false;
  std::optional<desktop::UnreadCount> count_;
  std::optional<desktop::Progress> progress_;
  HICON overlay_ = nullptr;
};

}  // namespace quorila::shell::win32
