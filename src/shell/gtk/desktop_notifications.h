// Web notifications at the desktop's notification service
// (org.freedesktop.Notifications on the session bus), called without waiting
// on it: the engine's own client gives up for the rest of the run when the
// service does not answer its first call within a few milliseconds, which a
// service the bus starts on demand never does. The service's capabilities
// are asked once, also without waiting; notifications that come before the
// answer wait for it. A click on one ("default") runs the page's click
// handler, the page's close() withdraws it, closed at the desktop it closes
// in the page; one that cannot be shown fires the page's error event.
#pragma once

#include <webkit2/webkit2.h>

namespace quorila::shell::gtk {

// Shows `notification` of a page in `view` at the desktop.
void show_at_desktop(WebKitWebView* view, WebKitNotification* notification);

}  // namespace quorila::shell::gtk
