#include "shell/gtk/launcher_entry.h"

#include <cstdio>
#include <utility>

namespace quorila::shell::gtk {
namespace {

constexpr char kInterface[] = "com.canonical.Unity.LauncherEntry";
// Readers take the entry from the signal's first argument, not from the
// path; the path only has to be the program's own.
constexpr char kPath[] = "/com/brisen/quorila/LauncherEntry";

}  // namespace

LauncherEntry& LauncherEntry::for_app(const std::string& app_identifier) {
  static LauncherEntry* entry = new LauncherEntry("application://" + app_identifier + ".desktop");
  return *entry;
}

LauncherEntry::LauncherEntry(std::string app_uri) : app_uri_(std::move(app_uri)) {}

void LauncherEntry::set(const char* name, GVariant* value) {
  g_variant_ref_sink(value);
  auto [at, added] = pending_.emplace(name, value);
  if (!added) {
    g_variant_unref(at->second);
    at->second = value;
  }
}

void LauncherEntry::flush() {
  if (pending_.empty() || failed_) return;
  if (bus_) {
    send();
    return;
  }
  if (connecting_) return;  // sent once the bus is there
  connecting_ = true;
  // Asynchronously: the main loop never waits for the bus.
  // https://docs.gtk.org/gio/func.bus_get.html
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, &on_bus, this);
}

void LauncherEntry::on_bus(GObject*, GAsyncResult* result, gpointer self_ptr) {
  auto* self = static_cast<LauncherEntry*>(self_ptr);
  self->connecting_ = false;
  GError* error = nullptr;
  self->bus_ = g_bus_get_finish(result, &error);
  if (!self->bus_) {
    // Without a session bus there is no launcher to tell; said once.
    std::fprintf(stderr, "launcher entry not updated: %s\n", error ? error->message : "no bus");
    if (error) g_error_free(error);
    self->failed_ = true;
    for (auto& [name, value] : self->pending_) g_variant_unref(value);
    self->pending_.clear();
    return;
  }
  self->send();
}

void LauncherEntry::send() {
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  for (auto& [name, value] : pending_) {
    g_variant_builder_add(&properties, "{sv}", name.c_str(), value);
    g_variant_unref(value);
  }
  pending_.clear();
  GError* error = nullptr;
  // A broadcast signal (no destination): every reader on the bus sees it.
  // https://docs.gtk.org/gio/method.DBusConnection.emit_signal.html
  if (!g_dbus_connection_emit_signal(bus_, nullptr, kPath, kInterface, "Update",
                                     g_variant_new("(sa{sv})", app_uri_.c_str(), &properties),
                                     &error)) {
    std::fprintf(stderr, "launcher entry not updated: %s\n", error ? error->message : "");
    if (error) g_error_free(error);
  }
}

}  // namespace quorila::shell::gtk
