#include "shell/win32/app_identity.h"

#include <windows.h>

#include <shobjidl.h>

#include "base/wide.h"

namespace quorila::shell::win32 {

bool take_app_identity(const std::string& app_identifier) {
  if (app_identifier.empty()) return false;
  // "must be called during an application's initial startup routine, before
  // the application presents any UI":
  // https://learn.microsoft.com/windows/win32/api/shobjidl_core/nf-shobjidl_core-setcurrentprocessexplicitappusermodelid
  const std::wstring id = widen(app_identifier);
  return SUCCEEDED(SetCurrentProcessExplicitAppUserModelID(id.c_str()));
}

}  // namespace quorila::shell::win32
