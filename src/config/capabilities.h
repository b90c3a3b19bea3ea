// The permission catalogue and the grant tables that decide which host
// commands a page may request. The grant tables are empty: no page can drive
// the host.
#pragma once

namespace quorila::config {

struct CapabilitySet {};

inline CapabilitySet make_capability_set() { return {}; }

}  // namespace quorila::config
