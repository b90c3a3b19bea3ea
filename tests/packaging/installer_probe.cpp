// Runs the installer the way a person does, with its pages: starts it, and
// on each page presses the default button (Next, Install, Finish), with the
// finish page's box for starting the program unticked. A message box is
// read and answered No. Prints one line per finding:
//   unticked: <a box of the last page>
//   page: <the default button's text>
//   message: <a message box's text, line breaks as spaces>
//   installer: ended <exit code>
// usage: installer_probe INSTALLER
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "../windows/window_texts.h"
#include "base/wide.h"

namespace {

using quorila::testing::children_of;
using quorila::testing::text_of;

std::wstring one_line(std::wstring text) {
  std::wstring out;
  for (wchar_t c : text) {
    if (c == L'\r') continue;
    out += c == L'\n' ? L' ' : c;
  }
  return out;
}

void say(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

struct Windows {
  DWORD process_id;
  std::vector<HWND> found;
};

BOOL CALLBACK collect_top(HWND window, LPARAM context) {
  auto* windows = reinterpret_cast<Windows*>(context);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == windows->process_id && IsWindowVisible(window)) windows->found.push_back(window);
  return TRUE;
}

HWND child_with_id(const std::vector<HWND>& children, int id) {
  for (HWND child : children) {
    if (GetDlgCtrlID(child) == id) return child;
  }
  return nullptr;
}

bool is_checkbox(HWND window) {
  wchar_t name[64] = L"";
  GetClassNameW(window, name, static_cast<int>(std::size(name)));
  const auto kind = GetWindowLongPtrW(window, GWL_STYLE) & BS_TYPEMASK;
  return std::wstring(name) == L"Button" && (kind == BS_AUTOCHECKBOX || kind == BS_CHECKBOX);
}

void click(HWND dialog, HWND button, int id) {
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    say("usage: installer_probe INSTALLER");
    return 2;
  }
  std::wstring command = L"\"" + std::wstring(argv[1]) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(argv[1], command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    say("installer: not started");
    return 1;
  }
  CloseHandle(process.hThread);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(180);
  // Each page is a dialog of its own inside the installer's window: press
  // its default button once.
  HWND pressed_on = nullptr;
  std::vector<HWND> answered;
  while (WaitForSingleObject(process.hProcess, 50) == WAIT_TIMEOUT) {
    if (std::chrono::steady_clock::now() > give_up) {
      say("installer: still running");
      TerminateProcess(process.hProcess, 1);
      return 1;
    }
    Windows windows{process.dwProcessId, {}};
    EnumWindows(&collect_top, reinterpret_cast<LPARAM>(&windows));
    for (HWND window : windows.found) {
      const auto children = children_of(window);
      if (HWND no = child_with_id(children, IDNO)) {
        if (std::find(answered.begin(), answered.end(), window) != answered.end()) continue;
        answered.push_back(window);
        HWND text = child_with_id(children, 0xFFFF);
        say("message: " + quorila::narrow(one_line(text ? text_of(text) : L"")));
        click(window, no, IDNO);
        continue;
      }
      HWND next = child_with_id(children, IDOK);
      if (!next || !IsWindowEnabled(next) || !IsWindowVisible(next)) continue;
      // The current page: the inner dialog shown in the window.
      HWND page = nullptr;
      for (HWND child : children) {
        wchar_t name[64] = L"";
        GetClassNameW(child, name, static_cast<int>(std::size(name)));
        if (GetParent(child) == window && std::wstring(name) == L"#32770" &&
            IsWindowVisible(child)) {
          page = child;
        }
      }
      if (!page || page == pressed_on) continue;
      const std::wstring label = text_of(next);
      if (label.find(L"Finish") != std::wstring::npos) {
        // The last page must offer to start the program: press Finish only
        // once its box is there and unticked.
        std::vector<HWND> boxes;
        for (HWND child : children_of(page)) {
          if (is_checkbox(child) && IsWindowVisible(child)) boxes.push_back(child);
        }
        if (boxes.empty()) continue;
        bool unticked = true;
        for (HWND box : boxes) {
          SendMessageW(box, BM_SETCHECK, BST_UNCHECKED, 0);
          unticked = unticked && SendMessageW(box, BM_GETCHECK, 0, 0) == BST_UNCHECKED;
        }
        if (!unticked) continue;
        for (HWND box : boxes) say("unticked: " + quorila::narrow(text_of(box)));
      }
      say("page: " + quorila::narrow(label));
      pressed_on = page;
      click(window, next, IDOK);
    }
  }
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  say("installer: ended " + std::to_string(code));
  return 0;
}
