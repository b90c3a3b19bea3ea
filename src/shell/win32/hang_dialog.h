// The question about a page that has stopped answering, on Windows: a task
// dialog owned by the program's window, with the host's words as two
// buttons ("Wait", and the choice that ends the page). A dialog of the
// window's own, rather than a bar inside it: the page area belongs to the
// runtime's windows, which draw over anything the host puts there, and a
// hung page takes no input anyway, so holding the window's input while the
// question shows costs nothing. The host takes it away (withdraw) when the
// page answers again.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>

#include "shell/webview.h"

namespace quorila::shell::win32 {

class HangDialog {
 public:
  using Post = std::function<void(std::function<void()>)>;
  HangDialog(HWND owner, Post post) : owner_(owner), post_(std::move(post)) {}

  // Shows `question` once the caller's turn of the message loop is over;
  // `answered` follows once, after the dialog has closed on the user's
  // answer. A question asked while one shows replaces its answer.
  void ask(const HangQuestion& question, std::function<void(HangAnswer)> answered);
  // Closes the dialog without an answer.
  void withdraw();

 private:
  struct Shown;
  HWND owner_;
  Post post_;
  std::shared_ptr<Shown> shown_;
};

}  // namespace quorila::shell::win32
