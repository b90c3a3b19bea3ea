#include "shell/win32/taskbar_button.h"

#include <cstdint>
#include <string>
#include <vector>

#include "base/wide.h"
#include "shell/desktop/badge_image.h"
#include "shell/win32/rgba_icon.h"

namespace quorila::shell::win32 {
namespace {

// The overlay is drawn at the system's small-icon size, for the window's
// monitor.
unsigned overlay_size(HWND window) {
  using GetSystemMetricsForDpiFn = int(WINAPI*)(int, UINT);
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  const auto metrics_for_dpi = reinterpret_cast<GetSystemMetricsForDpiFn>(
      reinterpret_cast<void*>(GetProcAddress(user32, "GetSystemMetricsForDpi")));
  const auto dpi_for_window = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForWindow")));
  int size = 0;
  if (metrics_for_dpi && dpi_for_window) {
    if (const UINT dpi = dpi_for_window(window)) size = metrics_for_dpi(SM_CXSMICON, dpi);
  }
  if (size <= 0) size = GetSystemMetrics(SM_CXSMICON);
  return size > 0 ? static_cast<unsigned>(size) : 16u;
}

}  // namespace

TaskbarButton::~TaskbarButton() {
  if (overlay_) DestroyIcon(overlay_);
}

UINT TaskbarButton::button_created_message() {
  // https://learn.microsoft.com/windows/win32/api/shobjidl_core/nn-shobjidl_core-itaskbarlist3
  // ("wait until the TaskbarButtonCreated message is received")
  static const UINT message = RegisterWindowMessageW(L"TaskbarButtonCreated");
  return message;
}

ITaskbarList3* TaskbarButton::list() {
  if (list_ || list_failed_) return list_.Get();
  HRESULT result =
      CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                       reinterpret_cast<void**>(list_.GetAddressOf()));
  // https://learn.microsoft.com/windows/win32/api/shobjidl_core/nf-shobjidl_core-itaskbarlist-hrinit
  if (SUCCEEDED(result)) result = list_->HrInit();
  if (FAILED(result)) {
    // A system without a taskbar (or without one that shows these): the
    // window goes on without.
    list_.Reset();
    list_failed_ = true;
  }
  return list_.Get();
}

void TaskbarButton::show_count(const std::optional<desktop::UnreadCount>& count) {
  count_ = count;
  apply_count();
}

void TaskbarButton::apply_count() {
  ITaskbarList3* taskbar = list();
  if (!taskbar) return;
  HICON previous = overlay_;
  overlay_ = count_ ? icon_from(desktop::badge_image(*count_, overlay_size(window_))) : nullptr;
  const std::wstring description = count_ ? widen(count_->description()) : std::wstring();
  // "The taskbar makes its own copy of the icon", and a null icon removes
  // the overlay:
  // https://learn.microsoft.com/windows/win32/api/shobjidl_core/nf-shobjidl_core-itaskbarlist3-setoverlayicon
  taskbar->SetOverlayIcon(window_, overlay_, count_ ? description.c_str() : nullptr);
  if (previous) DestroyIcon(previous);
}

void TaskbarButton::show_progress(const std::optional<desktop::Progress>& progress) {
  progress_ = progress;
  apply_progress();
}

void TaskbarButton::apply_progress() {
  ITaskbarList3* taskbar = list();
  if (!taskbar) return;
  // https://learn.microsoft.com/windows/win32/api/shobjidl_core/nf-shobjidl_core-itaskbarlist3-setprogressstate
  if (!progress_) {
    taskbar->SetProgressState(window_, TBPF_NOPROGRESS);
    return;
  }
  if (!progress_->percent) {
    // An error state needs a value to show; without one, the bar only
    // says that something runs.
    taskbar->SetProgressState(window_, TBPF_INDETERMINATE);
    return;
  }
  taskbar->SetProgressState(window_, progress_->failed ? TBPF_ERROR : TBPF_NORMAL);
  // https://learn.microsoft.com/windows/win32/api/shobjidl_core/nf-shobjidl_core-itaskbarlist3-setprogressvalue
  taskbar->SetProgressValue(window_, *progress_->percent, 100);
}

void TaskbarButton::ask_attention(bool on) {
  // Flashes until the window comes to the front (FLASHW_TIMERNOFG); FLASHW_STOP
  // ends it at once.
  // https://learn.microsoft.com/windows/win32/api/winuser/nf-winuser-flashwindowex
  FLASHWINFO flash{};
  flash.cbSize = sizeof flash;
  flash.hwnd = window_;
  flash.dwFlags = on ? (FLASHW_ALL | FLASHW_TIMERNOFG) : FLASHW_STOP;
  FlashWindowEx(&flash);
}

void TaskbarButton::button_created() {
  if (count_) apply_count();
  if (progress_) apply_progress();
}

}  // namespace quorila::shell::win32
