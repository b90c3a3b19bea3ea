// Linux: GIO's default handlers open addresses and files; folders are shown
// by the file manager over the session bus, with the default handler as the
// fallback; an application is started directly, never through a shell.
#include <gio/gio.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "integration/system_open.h"

namespace quorila::integration {
namespace {

// Bounds only the wait for the ShowItems answer, not the connecting; once it runs out, the callers
// fall back to the default handler.
constexpr int kFileManagerTimeoutMs = 3000;

struct GFree {
  void operator()(gchar* text) const { g_free(text); }
};
using GText = std::unique_ptr<gchar, GFree>;

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GRef = std::unique_ptr<T, GObjectUnref>;

// Takes ownership of `error` and frees it, so the message is copied first. A null error is
// accepted and gives "unknown error".
Error take_error(GError* error) {
  Error result{error && error->message ? error->message : "unknown error"};
  g_clear_error(&error);
  return result;
}

Result<void> launch_default(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  return take_error(error);
}

// Asks the file manager to show the folder at `uri`. A connection of its
// own, closed afterwards, leaves the process's shared bus connection alone.
bool show_in_file_manager(const std::vector<std::string>& item_uris) {
  GError* error = nullptr;
  GText address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!address) {
    g_clear_error(&error);
    return false;
  }
  // A message bus needs both flags: the client side of the authentication, and the Hello exchange
  // that gives the connection its name on the bus.
  GRef<GDBusConnection> bus(g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error));
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  // The array borrows the strings of `item_uris` and must end in a null pointer, which is how the
  // "^as" format finds its length.
  std::vector<const gchar*> uris;
  for (const auto& uri : item_uris) uris.push_back(uri.c_str());
  uris.push_back(nullptr);
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris.data(), ""),
      nullptr, G_DBUS_CALL_FLAGS_NONE, kFileManagerTimeoutMs, nullptr, &error);
  // Closed before the reply is looked at, so that success and failure both leave no open
  // connection.
  g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  // The content of the reply is not needed: getting one at all means the file manager took the
  // request.
  g_variant_unref(reply);
  return true;
}

// A folder goes to the file manager as an item, so it appears selected in its parent; if that
// fails, the default handler opens the folder itself. Files go straight to the default handler.
Result<void> open_path(const std::string& path, bool folder) {
  GRef<GFile> file(g_file_new_for_path(path.c_str()));
  GText uri(g_file_get_uri(file.get()));
  if (folder && show_in_file_manager({uri.get()})) return {};
  return launch_default(uri.get());
}

// The argument is one argv entry, so "/tmp/a b.txt" arrives whole, with no quoting. A program name
// without a slash is looked up in PATH. Success means that the program started, not how it ended.
Result<void> spawn(const std::string& program, const std::string& argument) {
  // argv takes mutable pointers, hence the copies.
  std::string program_copy = program;
  std::string argument_copy = argument;
  gchar* argv[] = {program_copy.data(), argument_copy.data(), nullptr};
  GError* error = nullptr;
  // Without G_SPAWN_DO_NOT_REAP_CHILD the child is started through an
  // intermediate process, so no zombie is left behind.
  if (g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                    &error)) {
    return {};
  }
  return take_error(error);
}

}  // namespace

Result<void> show_items_in_folder(const std::string& folder,
                                  const std::vector<std::string>& items) {
  std::vector<std::string> uris;
  for (const auto& item : items) {
    GRef<GFile> file(g_file_new_for_path(item.c_str()));
    GText uri(g_file_get_uri(file.get()));
    uris.emplace_back(uri.get());
  }
  // The items carry their own location, so `folder` matters only for the fallback, which opens it
  // with nothing selected.
  if (show_in_file_manager(uris)) return {};
  GRef<GFile> file(g_file_new_for_path(folder.c_str()));
  GText uri(g_file_get_uri(file.get()));
  return launch_default(uri.get());
}

Result<void> open_checked(std::string_view target, std::optional<std::string_view> app) {
  const std::string text(target);
  if (app) return spawn(std::string(*app), text);

  struct stat info {};
  // Existing files are tried before schemes: a file named "mailto:x" in the current folder opens
  // as a file. stat follows links, so a link to a folder counts as a folder.
  if (!text.empty() && stat(text.c_str(), &info) == 0)
    return open_path(text, S_ISDIR(info.st_mode));
  // A path that leads nowhere, such as "/missing/a.txt", has no scheme and ends in the error
  // below, as does an empty target.
  if (GText scheme{g_uri_parse_scheme(text.c_str())}) return launch_default(text);
  return make_error("\"" + text + "\" is neither an existing file nor an address with a scheme");
}

Result<FileLocation> locate_existing(std::string_view path) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path absolute = fs::absolute(fs::path(std::string(path)), error);
  if (error)
    return make_error("cannot make " + std::string(path) + " absolute: " + error.message());
  // exists follows links, so a link whose target is gone is reported as missing too.
  if (!fs::exists(absolute, error) || error) return make_error("path doesn't exist");
  // Only a root is its own parent: "/" gives an empty folder, "/a/b" gives "/a". A separator at
  // the end counts as an empty last name, so "/a/b/" gives "/a/b".
  const fs::path folder = absolute.parent_path();
  return FileLocation{absolute.native(), folder == absolute ? std::string() : folder.native()};
}

}  // namespace quorila::integration
