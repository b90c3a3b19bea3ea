// The system's side of the taskbar, as the stand-in runtime records it: a
// taskbar list object of the tests' own, registered for the process in
// place of the shell's (CoRegisterClassObject on the program's thread:
// in-process activation finds a class registered in the process first),
// and the program's calls of FlashWindowEx, seen through its import table.
// Both record every call and then do nothing more (FlashWindowEx is passed
// on to the system's).
#pragma once

#include <windows.h>

namespace standin {

// Installs both; called once, on the program's main thread, after it has
// entered its apartment.
void record_taskbar();

// Records the program's SetCurrentProcessExplicitAppUserModelID calls from
// now on; called when the stand-in is loaded, before the program's code
// runs.
void record_app_identity();

// The program's notification area icon, as its last Shell_NotifyIconW left
// it: whether there is one, its window and callback message.
struct NotifyIcon {
  bool present = false;
  HWND window = nullptr;
  UINT callback = 0;
  UINT id = 0;
};
NotifyIcon notify_icon();

}  // namespace standin
