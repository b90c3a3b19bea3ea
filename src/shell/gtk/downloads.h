// Downloads on WebKitGTK: every download is saved without asking, in the
// user's download folder, under a name that no file has (see
// shell/environment/download_name.h). While it is on its way it is written
// under a hidden name of its own (".report.pdf.part"), created exclusively;
// only a whole download is renamed to its name, and never over a file that
// has taken that name meanwhile (it then gets the next free variant). A
// download that fails or is cancelled takes only its hidden file with it.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "base/result.h"
#include "shell/webview.h"

namespace quorila::shell::gtk {

// The host's handler for the downloads of `view` (WebViewOptions::
// on_download), or null when it has none.
using DownloadHandlerOf =
    std::function<const std::function<bool(DownloadRequest&)>*(WebKitWebView* view)>;

// Saves every download that starts in `context` from now on.
void save_downloads(WebKitWebContext* context, DownloadHandlerOf handler_of);

// Cancels the downloads still on their way (the program ends): each takes
// its hidden file with it.
void cancel_downloads();

// The folder downloads are saved in: the user's download folder, created
// when missing.
Result<std::string> download_folder();

}  // namespace quorila::shell::gtk
