// The missing-runtime dialog as the system shows it from the program's
// set-up: titled "Error", its three paragraphs with the download page, one
// OK button, and every way a person closes it ends it (Escape, the close
// box, OK).
#include <windows.h>

#include <commctrl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../window_texts.h"
#include "base/wide.h"
#include "shell/win32/missing_runtime_dialog.h"

namespace quorila::shell::win32 {
namespace {

using testing::children_of;
using testing::class_of;
using testing::text_of;
using TaskDialogFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

// Found at run time, as the program finds it.
TaskDialogFn task_dialog_function() {
  HMODULE controls = LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!controls) return nullptr;
  return reinterpret_cast<TaskDialogFn>(
      reinterpret_cast<void*>(GetProcAddress(controls, "TaskDialogIndirect")));
}

// The visible window titled "Error" of thread `thread`, if it shows one.
HWND error_window_of(DWORD thread) {
  HWND found = nullptr;
  EnumThreadWindows(
      thread,
      [](HWND window, LPARAM context) -> BOOL {
        if (IsWindowVisible(window) && text_of(window) == L"Error") {
          *reinterpret_cast<HWND*>(context) = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// The dialog, shown on a thread of its own while the test looks at it.
class ShownDialog {
 public:
  explicit ShownDialog(TaskDialogFn task_dialog) : state_(std::make_shared<State>()) {
    thread_ = std::thread([state = state_, task_dialog] {
      state->thread_id = GetCurrentThreadId();
      const std::wstring text = missing_runtime_text();
      const TASKDIALOGCONFIG config = missing_runtime_dialog(nullptr, text);
      state->result = task_dialog(&config, &state->button, nullptr, nullptr);
      state->ended = true;
    });
  }
  ~ShownDialog() {
    // One still open is ended with its own button, so that the thread can
    // be joined; one that does not even end then is left behind.
    if (!state_->ended) {
      if (HWND dialog = window()) PostMessageW(dialog, TDM_CLICK_BUTTON, IDOK, 0);
    }
    if (wait_for_end()) {
      thread_.join();
    } else {
      thread_.detach();
    }
  }
  ShownDialog(const ShownDialog&) = delete;
  ShownDialog& operator=(const ShownDialog&) = delete;

  HWND window() const {
    const DWORD id = state_->thread_id;
    return id ? error_window_of(id) : nullptr;
  }
  // The dialog's window once its OK button is there (the dialog fills in
  // its controls as it is made), or null after a generous while.
  HWND wait_until_shown() const {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < give_up && !state_->ended) {
      if (HWND dialog = window()) {
        for (HWND child : children_of(dialog)) {
          if (GetDlgCtrlID(child) == IDOK) return dialog;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return nullptr;
  }
  bool wait_for_end() const {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!state_->ended && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return state_->ended;
  }
  bool ended() const { return state_->ended; }
  HRESULT result() const { return state_->result; }
  int button() const { return state_->button; }

 private:
  struct State {
    std::atomic<DWORD> thread_id{0};
    std::atomic<bool> ended{false};
    HRESULT result = E_FAIL;
    int button = 0;
  };
  std::shared_ptr<State> state_;
  std::thread thread_;
};

TEST(MissingRuntimeDialogShown, ItsTextOneOkButtonAndEveryWayToCloseIt) {
  const TaskDialogFn task_dialog = task_dialog_function();
  ASSERT_NE(task_dialog, nullptr) << "the common controls have no task dialog";

  struct Case {
    const char* how;
    void (*close)(HWND dialog, HWND ok);
    bool ok_only;  // whether only OK may be reported as the button
  };
  const std::vector<Case> cases = {
      {"Escape",
       [](HWND dialog, HWND) {
         // The key as the dialog's own message loop receives it.
         PostMessageW(dialog, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
         PostMessageW(dialog, WM_KEYUP, VK_ESCAPE, static_cast<LPARAM>(0xC0010001u));
       },
       false},
      {"the close box", [](HWND dialog, HWND) { PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0); },
       false},
      {"OK",
       [](HWND dialog, HWND ok) {
         PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                      reinterpret_cast<LPARAM>(ok));
       },
       true},
  };
  for (const Case& c : cases) {
    const ShownDialog shown(task_dialog);
    const HWND dialog = shown.wait_until_shown();
    ASSERT_NE(dialog, nullptr) << c.how << ": no dialog titled \"Error\" with an OK button";

    std::wstring texts;
    std::vector<std::wstring> buttons;
    HWND ok = nullptr;
    for (HWND child : children_of(dialog)) {
      if (GetDlgCtrlID(child) == IDOK) ok = child;
      const std::wstring text = text_of(child);
      if (_wcsicmp(class_of(child).c_str(), L"Button") == 0) {
        if (IsWindowVisible(child)) buttons.push_back(text);
      } else {
        texts += text + L"\n";
      }
    }
    EXPECT_EQ(buttons, std::vector<std::wstring>{L"OK"}) << c.how;
    for (const std::wstring& paragraph :
         {std::wstring(L"Could not find the WebView2 Runtime."),
          std::wstring(L"Make sure it is installed or download it from "),
          std::wstring(kRuntimeDownloadPage),
          std::wstring(L"You may have it installed on another user account, but it is not "
                       L"available for this one.")}) {
      EXPECT_NE(texts.find(paragraph), std::wstring::npos)
          << c.how << ": the dialog does not show \"" << narrow(paragraph) << "\" in "
          << narrow(texts);
    }

    c.close(dialog, ok);
    ASSERT_TRUE(shown.wait_for_end()) << c.how << " did not close the dialog";
    EXPECT_EQ(shown.result(), S_OK) << c.how;
    if (c.ok_only) {
      EXPECT_EQ(shown.button(), IDOK) << c.how;
    } else {
      EXPECT_TRUE(shown.button() == IDOK || shown.button() == IDCANCEL)
          << c.how << " gave button " << shown.button();
    }
    EXPECT_FALSE(IsWindow(dialog)) << c.how;
  }
}

}  // namespace
}  // namespace quorila::shell::win32
