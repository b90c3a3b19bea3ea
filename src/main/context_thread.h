// Runs a function on a named thread with a stack of a given size and waits
// for it: the built-in context is one large nested value, built where the
// stack is known to be big enough.
#pragma once

#include <cstddef>
#include <functional>

#include "base/result.h"

namespace quorila::main {

inline constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

// Fails only when the thread cannot be started; the error is the system's.
Result<void> run_on_thread(const char* name, std::size_t stack_size, std::function<void()> task);

}  // namespace quorila::main
