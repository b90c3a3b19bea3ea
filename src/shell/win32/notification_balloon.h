// A page's notification shown by the program itself, as a notification of
// its own (Shell_NotifyIcon's notification, which the system shows under the
// program's identity): a click brings the window to the front. One shows at
// a time; the notification area icon it needs is there only while it shows.
// Nothing is made before the first notification.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace quorila::shell::win32 {

class NotificationBalloon {
 public:
  // `owner`: the window a click brings to the front.
  explicit NotificationBalloon(HWND owner) : owner_(owner) {}
  ~NotificationBalloon();
  NotificationBalloon(const NotificationBalloon&) = delete;
  NotificationBalloon& operator=(const NotificationBalloon&) = delete;

  // Shows a notification in place of the one showing (whose `closed` runs
  // first). Returns false if the system would not show it.
  bool show(const std::wstring& title, const std::wstring& body, std::function<void()> clicked,
            std::function<void()> closed);
  // Takes the notification showing away without a word (the page closed it).
  void withdraw();
  // The number of the notification showing, 0 for none.
  unsigned showing() const { return shown_; }

 private:
  static LRESULT CALLBACK procedure(HWND, UINT, WPARAM, LPARAM);
  void event(UINT what);
  void remove_icon();

  HWND owner_;
  HWND window_ = nullptr;
  bool icon_added_ = false;
  unsigned shown_ = 0;
  unsigned count_ = 0;
  std::function<void()> clicked_;
  std::function<void()> closed_;
};

}  // namespace quorila::shell::win32
