// The program's start-up: assemble the shell, build the compiled-in context
// on a thread of its own, run the shell until the main window closes.
#pragma once

#include <functional>

#include "base/result.h"
#include "config/builtin_context.h"
#include "shell/app.h"

namespace quorila::main {

using ContextFactory = std::function<Result<config::BuiltinContext>()>;

// Exit status when the built-in context cannot be built, and for the other
// fatal start-up errors.
inline constexpr int kFatalExitStatus = 101;

// The builder as the program runs it: shell defaults, the link opener, the
// start-up hook.
shell::AppBuilder assemble();

// Builds the context on the context thread. A failure there writes one line
// to standard error and ends the process with kFatalExitStatus.
config::BuiltinContext build_context_or_exit(const ContextFactory& make_context);

// The whole start-up; returns the process's exit status.
int start(const ContextFactory& make_context);

// The factory of the shipped program.
Result<config::BuiltinContext> make_default_context();

}  // namespace quorila::main
