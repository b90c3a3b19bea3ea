// Watches the windows of the desktop while the real program starts without a
// web view runtime: waits for its "Error" dialog, prints the dialog's texts,
// closes it the way it was asked to (Escape, or the OK button), and keeps
// watching until the program has ended. Prints one line per finding:
//   dialog-class: #32770
//   text: <a child control's text>
//   main-window: seen       (a window titled as the program's main window)
//   closed: escape|ok      (the dialog's window is gone)
//   program: ended
// usage: dialog_probe escape|ok MAIN_WINDOW_TITLE
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include "base/wide.h"
#include "window_texts.h"

namespace {

using quorila::testing::children_of;
using quorila::testing::class_of;
using quorila::testing::text_of;

struct Scan {
  std::wstring main_title;
  HWND dialog = nullptr;
  bool main_seen = false;
};

BOOL CALLBACK scan_window(HWND window, LPARAM context) {
  auto* scan = reinterpret_cast<Scan*>(context);
  if (!IsWindowVisible(window)) return TRUE;
  const std::wstring title = text_of(window);
  if (title == scan->main_title) scan->main_seen = true;
  if (title == L"Error" && !scan->dialog) scan->dialog = window;
  return TRUE;
}

void say(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    say("usage: dialog_probe escape|ok MAIN_WINDOW_TITLE");
    return 2;
  }
  const std::wstring how = argv[1];
  Scan scan{argv[2]};
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);

  while (!scan.dialog) {
    if (std::chrono::steady_clock::now() > give_up) {
      say("dialog: not found");
      return 1;
    }
    EnumWindows(&scan_window, reinterpret_cast<LPARAM>(&scan));
    if (!scan.dialog) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  HWND dialog = scan.dialog;
  DWORD process_id = 0;
  GetWindowThreadProcessId(dialog, &process_id);
  HANDLE program = OpenProcess(SYNCHRONIZE, FALSE, process_id);

  // The dialog fills in its controls as it is created: read them once the
  // OK button is there.
  std::vector<HWND> children;
  HWND ok = nullptr;
  while (!ok) {
    if (std::chrono::steady_clock::now() > give_up) {
      say("dialog: no OK button");
      return 1;
    }
    children = children_of(dialog);
    for (HWND child : children) {
      if (GetDlgCtrlID(child) == IDOK) ok = child;
    }
    if (!ok) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  say("dialog-class: " + quorila::narrow(class_of(dialog)));
  for (HWND child : children) {
    const std::wstring text = text_of(child);
    if (!text.empty())
      say("text: " + quorila::narrow(class_of(child)) + ": " + quorila::narrow(text));
  }

  if (how == L"escape") {
    // The key as the dialog's own message loop receives it.
    PostMessageW(dialog, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
    PostMessageW(dialog, WM_KEYUP, VK_ESCAPE, static_cast<LPARAM>(0xC0010001u));
  } else {
    // What the OK button tells the dialog when it is clicked.
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(ok));
  }
  // Closed means the dialog's window is gone, not that the key was sent.
  while (IsWindow(dialog)) {
    if (std::chrono::steady_clock::now() > give_up) {
      say("dialog: still open");
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  say("closed: " + quorila::narrow(how));

  // Keep watching the desktop until the program has ended.
  for (;;) {
    EnumWindows(&scan_window, reinterpret_cast<LPARAM>(&scan));
    if (!program || WaitForSingleObject(program, 50) == WAIT_OBJECT_0) break;
    if (std::chrono::steady_clock::now() > give_up) {
      say("program: still running");
      return 1;
    }
  }
  if (program) CloseHandle(program);
  if (scan.main_seen) say("main-window: seen");
  say("program: ended");
  return 0;
}
