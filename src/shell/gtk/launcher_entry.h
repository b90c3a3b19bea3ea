// The program's launcher icon on Linux docks and task managers (Ubuntu's
// dock, Dash to Dock, Dash to Panel, KDE's task manager): they read the
// com.canonical.Unity.LauncherEntry "Update" signal that a program sends on
// the session bus for its desktop entry. The program sends it itself; the
// bus is first reached when there is something to show.
#pragma once

#include <gio/gio.h>

#include <map>
#include <string>

namespace quorila::shell::gtk {

class LauncherEntry {
 public:
  // The entry of the program whose desktop file is `<app_identifier>.desktop`.
  // One per process, never destroyed (the bus may answer after any window
  // has gone).
  static LauncherEntry& for_app(const std::string& app_identifier);

  // Sets one property ("count", "count-visible", "progress",
  // "progress-visible", "urgent"); takes a floating `value`. Properties set
  // together go out in one signal on flush().
  void set(const char* name, GVariant* value);
  void flush();

 private:
  explicit LauncherEntry(std::string app_uri);
  static void on_bus(GObject*, GAsyncResult* result, gpointer self);
  void send();

  std::string app_uri_;
  GDBusConnection* bus_ = nullptr;
  bool connecting_ = false;
  bool failed_ = false;
  // What has changed and not yet been sent.
  std::map<std::string, GVariant*> pending_;
};

}  // namespace quorila::shell::gtk
