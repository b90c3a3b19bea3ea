/*
 * Puts the hang question to the user in a modal task dialog run from a posted step, so the asking
 * call returns first. The asker, the posted step and the dialog's callback share one state object,
 * whose withdrawn flag marks the question as over. Withdrawing sets that flag and clicks Cancel,
 * and the step then drops the result instead of reporting it.
 */
#include "shell/win32/hang_dialog.h"

#include <commctrl.h>

#include <string>
#include <utility>

#include "base/wide.h"

namespace quorila::shell::win32 {
namespace {

// Kept apart from IDCANCEL (2), which Escape and a withdrawal produce.
constexpr int kWait = 100;
constexpr int kEnd = 101;

}  // namespace

struct HangDialog::Shown {
  std::wstring text, wait, end;
  std::function<void(HangAnswer)> answered;
  HWND dialog = nullptr;
  bool withdrawn = false;
};

void HangDialog::ask(const HangQuestion& question, std::function<void(HangAnswer)> answered) {
  // While a question is open only its callback is replaced; the text and labels stay as first
  // given.
  if (shown_ && !shown_->withdrawn) {
    shown_->answered = std::move(answered);
    return;
  }
  auto shown = std::make_shared<Shown>();
  shown->text = widen(question.text);
  shown->wait = widen(question.wait_label);
  shown->end = widen(question.end_label);
  shown->answered = std::move(answered);
  shown_ = shown;
  // The step holds its own reference, so the strings and the raw pointer given to the dialog
  // outlive withdraw() resetting shown_.
  post_([owner = owner_, shown] {
    if (shown->withdrawn) return;
    const TASKDIALOG_BUTTON buttons[] = {{kWait, shown->wait.c_str()}, {kEnd, shown->end.c_str()}};
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = owner;
    // Escape and the close box mean "Wait"; the timer closes a withdrawn
    // question.
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_CALLBACK_TIMER;
    config.pszWindowTitle = L"";
    config.pszMainIcon = TD_WARNING_ICON;
    config.pszContent = shown->text.c_str();
    config.cButtons = 2;
    config.pButtons = buttons;
    config.nDefaultButton = kWait;
    config.lpCallbackData = reinterpret_cast<LONG_PTR>(shown.get());
    config.pfCallback = [](HWND hwnd, UINT notification, WPARAM, LPARAM, LONG_PTR data) -> HRESULT {
      auto* s = reinterpret_cast<Shown*>(data);
      if (notification == TDN_CREATED) s->dialog = hwnd;
      // Catches a withdrawal made before the dialog's window was known.
      if (notification == TDN_TIMER && s->withdrawn)
        PostMessageW(hwnd, TDM_CLICK_BUTTON, IDCANCEL, 0);
      return S_OK;
    };
    // Found at run time, as for the missing-runtime dialog: only common
    // controls 6 has it.
    using TaskDialogFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);
    HMODULE controls = LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    const auto task_dialog = controls ? reinterpret_cast<TaskDialogFn>(reinterpret_cast<void*>(
                                            GetProcAddress(controls, "TaskDialogIndirect")))
                                      : nullptr;
    int button = 0;
    const HRESULT result =
        task_dialog ? task_dialog(&config, &button, nullptr, nullptr) : E_NOTIMPL;
    if (controls) FreeLibrary(controls);
    shown->dialog = nullptr;
    if (shown->withdrawn || FAILED(result)) return;
    // An answered question counts as over too, so the next ask() builds a new one.
    shown->withdrawn = true;
    if (auto answered = std::move(shown->answered)) {
      // Closing by Escape gives 2, not 101, hence Wait.
      answered(button == kEnd ? HangAnswer::End : HangAnswer::Wait);
    }
  });
}

void HangDialog::withdraw() {
  if (!shown_) return;
  shown_->withdrawn = true;
  if (shown_->dialog) PostMessageW(shown_->dialog, TDM_CLICK_BUTTON, IDCANCEL, 0);
  shown_.reset();
}

}  // namespace quorila::shell::win32
