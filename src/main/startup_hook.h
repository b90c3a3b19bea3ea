// The program's own window logic, run once when the event loop is ready.
#pragma once

#include "base/result.h"
#include "shell/app.h"

namespace quorila::main {

Result<void> startup_hook(shell::App& app);

}  // namespace quorila::main
