// The Win32 backend's request of the host's own (shell/http_probe.h), made
// with the system's HTTP stack.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "shell/http_probe.h"

namespace quorila::shell::win32 {

std::unique_ptr<HttpProbe> make_http_probe(HttpProbeRequest request);

// The system HTTP stack's proxy for `proxy` (the proxy the web view is
// given): "host:port" for an http proxy; nullopt for a proxy that stack
// cannot use (socks5), with which the host must not go direct either.
std::optional<std::wstring> winhttp_proxy(const web::Url& proxy);

}  // namespace quorila::shell::win32
