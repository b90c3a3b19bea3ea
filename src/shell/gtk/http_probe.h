// The GTK backend's request of the host's own (shell/http_probe.h).
#pragma once

#include <memory>

#include "shell/http_probe.h"

namespace quorila::shell::gtk {

std::unique_ptr<HttpProbe> make_http_probe(HttpProbeRequest request);

}  // namespace quorila::shell::gtk
