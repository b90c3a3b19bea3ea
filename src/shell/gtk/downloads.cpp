#include "shell/gtk/downloads.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <set>

#include "shell/environment/download_name.h"

namespace quorila::shell::gtk {
namespace {

// One download on its way to the download folder.
struct SavedDownload {
  std::string suggested;  // the name the server suggested
  std::string folder;
  std::string partial;  // the hidden file it is written to, empty when the host chose a path
  bool failed = false;
};

// The engine writes a download next to its destination, under the
// destination's name and ".wkdownload", then renames it there: the hidden
// name leaves room for that within the file system's 255 bytes.
constexpr std::size_t kMaxPartialName = 255 - sizeof(".wkdownload") + 1;

std::string partial_name(const std::string& name) {
  return partial_download_name(name, kMaxPartialName);
}

std::set<WebKitDownload*>& running() {
  static auto* downloads = new std::set<WebKitDownload*>();
  return *downloads;
}

bool taken(const std::string& path) {
  GStatBuf st{};
  return g_lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// Renames `from` to `to` unless something is there already: 0, or errno.
int rename_without_replacing(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without that kind of rename: a new link fails just the
  // same when the name is taken.
  if (link(from.c_str(), to.c_str()) != 0) return errno;
  g_unlink(from.c_str());
  return 0;
}

// The download is whole: its hidden file gets the download's name, or the
// next free variant when a file has taken the name meanwhile.
void settle(const SavedDownload& saved) {
  int error = 0;
  auto name = claim_download_name(saved.suggested, [&](const std::string& n) {
    error = rename_without_replacing(saved.partial, saved.folder + "/" + n);
    return error != EEXIST;  // anything but a taken name ends the search
  });
  if (!name || error != 0) {
    std::fprintf(stderr, "download kept as %s: %s\n", saved.partial.c_str(),
                 name ? g_strerror(error) : "no free file name");
  }
}

void on_failed(WebKitDownload*, GError*, gpointer data) {
  auto* saved = static_cast<SavedDownload*>(data);
  saved->failed = true;
  // Only the download's own hidden file: nothing another program may have
  // put under the download's name.
  if (!saved->partial.empty()) g_unlink(saved->partial.c_str());
}

// Comes after "failed" too.
void on_finished(WebKitDownload* download, gpointer data) {
  running().erase(download);
  const auto* saved = static_cast<const SavedDownload*>(data);
  if (!saved->failed && !saved->partial.empty()) settle(*saved);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer data) {
  const auto& handler_of = *static_cast<const DownloadHandlerOf*>(data);
  auto folder = download_folder();
  if (!folder) {
    g_warning("download not saved: %s", folder.error().message.c_str());
    webkit_download_cancel(download);
    return TRUE;
  }
  // The name is claimed by creating its hidden file, exclusively: no other
  // download (nor anything else) takes it in between, and the engine then
  // writes to that file.
  const std::string suggested = safe_download_name(suggested_name ? suggested_name : "");
  auto name = claim_download_name(suggested, [&](const std::string& n) {
    if (taken(*folder + "/" + n)) return false;
    const std::string partial = *folder + "/" + partial_name(n);
    const int fd = g_open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    g_close(fd, nullptr);
    return true;
  });
  if (!name) {
    g_warning("download not saved: no free file name in %s", folder->c_str());
    webkit_download_cancel(download);
    return TRUE;
  }
  auto* saved = new SavedDownload{suggested, *folder, *folder + "/" + partial_name(*name)};
  g_object_set_data_full(G_OBJECT(download), "quorila-download", saved,
                         [](gpointer p) { delete static_cast<SavedDownload*>(p); });
  std::string destination = saved->partial;
  const std::string path = *folder + "/" + *name;
  WebKitWebView* view = webkit_download_get_web_view(download);
  if (const auto* handler = view ? handler_of(view) : nullptr; handler && *handler) {
    DownloadRequest request{webkit_uri_request_get_uri(webkit_download_get_request(download)),
                            path};
    if (!(*handler)(request)) {
      g_unlink(saved->partial.c_str());
      saved->partial.clear();
      webkit_download_cancel(download);
      return TRUE;
    }
    if (request.proposed_path != path) {
      // The host's own place: written there directly.
      g_unlink(saved->partial.c_str());
      saved->partial.clear();
      destination = request.proposed_path;
    }
  }
  // https://webkitgtk.org/reference/webkit2gtk/stable/signal.Download.failed.html
  g_signal_connect(download, "failed", G_CALLBACK(&on_failed), saved);
  // https://webkitgtk.org/reference/webkit2gtk/stable/signal.Download.finished.html
  g_signal_connect(download, "finished", G_CALLBACK(&on_finished), saved);
  gchar* uri = g_filename_to_uri(destination.c_str(), nullptr, nullptr);
  if (!uri) {
    webkit_download_cancel(download);
    return TRUE;
  }
  running().insert(download);
  webkit_download_set_allow_overwrite(download, TRUE);  // the hidden file made above
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer handler_of) {
  // The destination is set from "decide-destination", before any data is
  // written:
  // https://webkitgtk.org/reference/webkit2gtk/stable/signal.Download.decide-destination.html
  g_signal_connect(download, "decide-destination", G_CALLBACK(&on_decide_destination), handler_of);
}

}  // namespace

void save_downloads(WebKitWebContext* context, DownloadHandlerOf handler_of) {
  // https://webkitgtk.org/reference/webkit2gtk/stable/signal.WebContext.download-started.html
  g_signal_connect_data(
      context, "download-started", G_CALLBACK(&on_download_started),
      new DownloadHandlerOf(std::move(handler_of)),
      [](gpointer p, GClosure*) { delete static_cast<DownloadHandlerOf*>(p); }, GConnectFlags{});
}

void cancel_downloads() {
  const auto downloads = running();
  for (WebKitDownload* download : downloads) webkit_download_cancel(download);
}

Result<std::string> download_folder() {
  const char* configured = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  std::string folder = configured && *configured ? std::string(configured)
                                                 : std::string(g_get_home_dir()) + "/Downloads";
  if (g_mkdir_with_parents(folder.c_str(), 0755) != 0) {
    return make_error("cannot create the download folder " + folder + ": " + g_strerror(errno));
  }
  return folder;
}

}  // namespace quorila::shell::gtk
