// The process's application identity on Windows (its AppUserModelID): the
// taskbar groups and pins the program's windows under it, and notifications
// and jump lists belong to it. The installer writes the same identifier on
// the Start-menu shortcut, which is how the system links the two.
#pragma once

#include <string>

namespace quorila::shell::win32 {

// Gives the process the identity `app_identifier`; to be called before the
// first window exists. Returns false if the system refused it (the program
// then goes on under the identity the system derives).
bool take_app_identity(const std::string& app_identifier);

}  // namespace quorila::shell::win32
