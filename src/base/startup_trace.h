// An opt-in trace of the start-up, for finding where its time goes. With
// QUORILA_TRACE_STARTUP=1 in the environment each mark writes one line to
// standard error:
//   startup-trace <ms since the first mark> <ms on the monotonic clock> <name>
// The monotonic reading lets a harness that started the process put the
// marks on its own time line. Without the variable a mark costs one check.
#pragma once

#include <string_view>

namespace quorila {

// Records `name` the first time it is marked; later marks of the same name
// are ignored. Safe from any thread.
void trace_startup(std::string_view name);

}  // namespace quorila
