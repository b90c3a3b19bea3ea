// The main window's taskbar button or launcher icon: the window's desktop
// events go through the taskbar rules to the window's taskbar. Only the
// service's own pages show an unread count; nothing a page does reaches
// the taskbar any other way.
#pragma once

#include <functional>
#include <string>

#include "shell/app.h"
#include "shell/desktop/desktop_events.h"
#include "web/url.h"

namespace quorila::main {

// The handler for the window labelled `label`. It finds the window (and its
// taskbar) by label when it acts, so it never outlives it.
std::function<void(const shell::desktop::DesktopEvent&)> taskbar_handler(shell::App& app,
                                                                         std::string label,
                                                                         web::Url service);

}  // namespace quorila::main
