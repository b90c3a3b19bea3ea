#include "shell/win32/notification_balloon.h"

#include <shellapi.h>

#include <algorithm>
#include <utility>

namespace quorila::shell::win32 {
namespace {

constexpr wchar_t kClass[] = L"QuorilaNotification";
// The callback message of the notification area icon.
constexpr UINT kCallback = WM_APP + 7;
constexpr UINT kIconId = 1;

// Copies `text` into a fixed field, cut to fit.
template <std::size_t N>
void copy_into(wchar_t (&field)[N], const std::wstring& text) {
  const std::size_t n = std::min(text.size(), N - 1);
  std::copy_n(text.data(), n, field);
  field[n] = L'\0';
}

}  // namespace

NotificationBalloon::~NotificationBalloon() {
  remove_icon();
  if (window_) DestroyWindow(window_);
}

bool NotificationBalloon::show(const std::wstring& title, const std::wstring& body,
                               std::function<void()> clicked, std::function<void()> closed) {
  if (shown_) event(NIN_BALLOONHIDE);  // the one before closes
  if (!window_) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &procedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kClass;
    RegisterClassExW(&wc);  // fails harmlessly when registered already
    // A message-only window receives the icon's messages.
    window_ = CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              GetModuleHandleW(nullptr), this);
    if (!window_) return false;
  }
  // https://learn.microsoft.com/windows/win32/api/shellapi/ns-shellapi-notifyicondataw
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window_;
  data.uID = kIconId;
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO | NIF_SHOWTIP;
  data.uCallbackMessage = kCallback;
  data.hIcon = reinterpret_cast<HICON>(SendMessageW(owner_, WM_GETICON, ICON_SMALL, 0));
  if (!data.hIcon) data.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  wchar_t name[128] = L"";
  GetWindowTextW(owner_, name, 128);
  copy_into(data.szTip, name);
  copy_into(data.szInfoTitle, title);
  // An empty text shows no notification at all.
  copy_into(data.szInfo, body.empty() ? std::wstring(L" ") : body);
  data.dwInfoFlags = NIIF_NONE | NIIF_RESPECT_QUIET_TIME;
  if (!icon_added_) {
    if (!Shell_NotifyIconW(NIM_ADD, &data)) return false;
    icon_added_ = true;
    // Version 4: the event is the low word of the callback's lParam.
    data.uVersion = NOTIFYICON_VERSION_4;
    Shell_NotifyIconW(NIM_SETVERSION, &data);
  } else if (!Shell_NotifyIconW(NIM_MODIFY, &data)) {
    return false;
  }
  shown_ = ++count_;
  clicked_ = std::move(clicked);
  closed_ = std::move(closed);
  return true;
}

void NotificationBalloon::withdraw() {
  shown_ = 0;
  clicked_ = nullptr;
  closed_ = nullptr;
  remove_icon();
}

void NotificationBalloon::remove_icon() {
  if (!icon_added_) return;
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window_;
  data.uID = kIconId;
  Shell_NotifyIconW(NIM_DELETE, &data);
  icon_added_ = false;
}

void NotificationBalloon::event(UINT what) {
  if (!shown_) return;
  auto clicked = std::move(clicked_);
  auto closed = std::move(closed_);
  shown_ = 0;
  clicked_ = nullptr;
  closed_ = nullptr;
  remove_icon();
  if (what == NIN_BALLOONUSERCLICK) {
    // The window comes to the front (out of the taskbar when minimised),
    // then the page hears of the click.
    if (IsIconic(owner_)) ShowWindow(owner_, SW_RESTORE);
    SetForegroundWindow(owner_);
    if (clicked) clicked();
  } else if (closed) {
    closed();
  }
}

LRESULT CALLBACK NotificationBalloon::procedure(HWND hwnd, UINT message, WPARAM wparam,
                                                LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<NotificationBalloon*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self && message == kCallback) {
    // https://learn.microsoft.com/windows/win32/api/shellapi/nf-shellapi-shell_notifyiconw
    // (NOTIFYICON_VERSION_4: LOWORD(lParam) is the event)
    switch (LOWORD(lparam)) {
      case NIN_BALLOONUSERCLICK:
      case NIN_BALLOONTIMEOUT:
      case NIN_BALLOONHIDE:
        self->event(LOWORD(lparam));
        return 0;
      default:
        break;
    }
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace quorila::shell::win32
