// A trace of the start-up, for finding where its time goes. In a build
// configured with -DQUORILA_STARTUP_TRACE=ON (preset linux-trace) each mark
// writes one line to standard error:
//   startup-trace <ms since the first mark> <ms on the monotonic clock> <name>
// The monotonic reading lets a harness that started the process put the
// marks on its own time line. In every other build a mark is nothing at all.
#pragma once

#include <string_view>

namespace quorila {

#if defined(QUORILA_STARTUP_TRACE)
// Records `name` the first time it is marked; later marks of the same name
// are ignored. Safe from any thread.
void trace_startup(std::string_view name);
#else
inline void trace_startup(std::string_view) {}
#endif

}  // namespace quorila
