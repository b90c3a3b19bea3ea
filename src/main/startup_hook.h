// The program's own window logic, run once when the event loop is ready.
#pragma once

#include <string>

#include "base/result.h"
#include "config/capabilities.h"
#include "shell/app.h"

namespace quorila::main {

Result<void> startup_hook(shell::App& app);

// Whether the pages of window `label` (its local page or the service's, at
// `service_url`) are granted the link opener's open_url.
bool opener_granted(const config::CapabilitySet& capabilities, const std::string& label,
                    const std::string& service_url);

}  // namespace quorila::main
