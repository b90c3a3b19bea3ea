#include "shell/gtk/outside_drops.h"

#include <string_view>

#include "shell/environment/dragged_files.h"

namespace quorila::shell::gtk {
namespace {

constexpr char kDragKey[] = "quorila-outside-drag";

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

// The engine's handlers of the view's drag signals come after this one's
// (it connects them "after"); stopping the emission keeps the drag from it,
// and "not here" sends the drag on to the window.
void keep_from_engine(GtkWidget* view) {
  g_signal_stop_emission_by_name(view,
                                 g_signal_name(g_signal_get_invocation_hint(view)->signal_id));
}

}  // namespace

// What is known of one drag from another program: kept on its context.
struct OutsideDrops::Drag {
  enum class Verdict { Reading, Files, Engine } verdict = Verdict::Engine;
  // Where it was last over the view while its list was being read.
  gint x = 0, y = 0;
  guint time = 0;
};

OutsideDrops::OutsideDrops(GtkWidget* view, GtkWidget* window,
                           std::function<void(const DragDropEvent&)> report)
    : view_(view), window_(window), reader_(gtk_invisible_new()), report_(std::move(report)) {
  g_object_ref_sink(reader_);
  g_signal_connect(view_, "drag-motion", G_CALLBACK(&on_view_motion), this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(&on_view_drop), this);
  g_signal_connect(reader_, "drag-data-received", G_CALLBACK(&on_list_read), this);
  // https://docs.gtk.org/gtk3/method.Widget.drag_dest_set.html
  static const GtkTargetEntry kFiles[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
  gtk_drag_dest_set(window_, GTK_DEST_DEFAULT_DROP, kFiles, 1, GDK_ACTION_COPY);
  g_signal_connect(window_, "drag-motion", G_CALLBACK(&on_window_motion), this);
  g_signal_connect(window_, "drag-leave", G_CALLBACK(&on_window_leave), this);
  g_signal_connect(window_, "drag-data-received", G_CALLBACK(&on_window_data), this);
}

OutsideDrops::~OutsideDrops() {
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(reader_, this);
  gtk_widget_destroy(reader_);
  g_object_unref(reader_);
}

OutsideDrops::Drag* OutsideDrops::drag_of(GdkDragContext* context, guint time) {
  if (auto* drag = static_cast<Drag*>(g_object_get_data(G_OBJECT(context), kDragKey))) return drag;
  auto* drag = new Drag;
  g_object_set_data_full(G_OBJECT(context), kDragKey, drag,
                         [](gpointer p) { delete static_cast<Drag*>(p); });
  // Only a URI list can carry files.
  if (g_list_find(gdk_drag_context_list_targets(context), uri_list())) {
    drag->verdict = Drag::Verdict::Reading;
    gtk_drag_get_data(reader_, context, uri_list(), time);
  }
  return drag;
}

gboolean OutsideDrops::on_view_motion(GtkWidget* view, GdkDragContext* context, gint x, gint y,
                                      guint time, gpointer self_ptr) {
  // A drag has a source widget only when it started in this program.
  if (gtk_drag_get_source_widget(context)) return FALSE;
  Drag* drag = static_cast<OutsideDrops*>(self_ptr)->drag_of(context, time);
  if (drag->verdict == Drag::Verdict::Engine) return FALSE;
  drag->x = x;
  drag->y = y;
  drag->time = time;
  keep_from_engine(view);
  return FALSE;
}

gboolean OutsideDrops::on_view_drop(GtkWidget* view, GdkDragContext* context, gint, gint,
                                    guint time, gpointer self_ptr) {
  if (gtk_drag_get_source_widget(context)) return FALSE;
  // Dropped before its list has been read: kept from the engine, as files.
  if (static_cast<OutsideDrops*>(self_ptr)->drag_of(context, time)->verdict ==
      Drag::Verdict::Engine) {
    return FALSE;
  }
  keep_from_engine(view);
  return FALSE;
}

void OutsideDrops::on_list_read(GtkWidget*, GdkDragContext* context, gint, gint,
                                GtkSelectionData* data, guint, guint, gpointer self_ptr) {
  auto* self = static_cast<OutsideDrops*>(self_ptr);
  auto* drag = static_cast<Drag*>(g_object_get_data(G_OBJECT(context), kDragKey));
  if (!drag || drag->verdict != Drag::Verdict::Reading) return;
  // The bytes as sent, not GTK's reading of them: that one takes only a
  // list sent as a URI list and ends it at a NUL, and the engine reads
  // further than that.
  const guchar* bytes = gtk_selection_data_get_data(data);
  const gint length = gtk_selection_data_get_length(data);
  if (bytes && length > 0 &&
      names_files(uri_list_entries(std::string_view(reinterpret_cast<const char*>(bytes),
                                                    static_cast<std::size_t>(length))))) {
    drag->verdict = Drag::Verdict::Files;
    gint x = 0, y = 0;
    gtk_widget_translate_coordinates(self->view_, self->window_, drag->x, drag->y, &x, &y);
    self->files_over_window(context, x, y, drag->time);
    return;
  }
  // No files: the engine gets the drag where it is now, as if it had just
  // come over the view (the source waits for an answer to that position).
  drag->verdict = Drag::Verdict::Engine;
  gboolean handled = FALSE;
  g_signal_emit_by_name(self->view_, "drag-motion", context, drag->x, drag->y, drag->time,
                        &handled);
}

gboolean OutsideDrops::on_window_motion(GtkWidget* window, GdkDragContext* context, gint x, gint y,
                                        guint time, gpointer self_ptr) {
  auto* drag = static_cast<Drag*>(g_object_get_data(G_OBJECT(context), kDragKey));
  // Not yet known, or no files (and not over the view): "not here".
  if (drag && drag->verdict != Drag::Verdict::Files) return FALSE;
  if (gtk_drag_dest_find_target(window, context, nullptr) == GDK_NONE) return FALSE;
  static_cast<OutsideDrops*>(self_ptr)->files_over_window(context, x, y, time);
  return TRUE;
}

void OutsideDrops::files_over_window(GdkDragContext* context, gint x, gint y, guint time) {
  if (report_) {
    DragDropEvent event;
    event.kind = entered_ ? DragDropEvent::Kind::Over : DragDropEvent::Kind::Enter;
    event.x = x;
    event.y = y;
    report_(event);
  }
  entered_ = true;
  gdk_drag_status(context, GDK_ACTION_COPY, time);
}

void OutsideDrops::on_window_leave(GtkWidget*, GdkDragContext*, guint, gpointer self_ptr) {
  auto* self = static_cast<OutsideDrops*>(self_ptr);
  // GTK also reports a leave just before the drop itself.
  if (!self->entered_) return;
  self->entered_ = false;
  if (self->report_) {
    DragDropEvent event;
    event.kind = DragDropEvent::Kind::Leave;
    self->report_(event);
  }
}

void OutsideDrops::on_window_data(GtkWidget*, GdkDragContext*, gint x, gint y,
                                  GtkSelectionData* data, guint, guint, gpointer self_ptr) {
  auto* self = static_cast<OutsideDrops*>(self_ptr);
  self->entered_ = false;
  if (!self->report_) return;
  DragDropEvent event;
  event.kind = DragDropEvent::Kind::Drop;
  event.x = x;
  event.y = y;
  if (gchar** uris = gtk_selection_data_get_uris(data)) {
    for (gchar** uri = uris; *uri; ++uri) {
      if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
        event.paths.emplace_back(path);
        g_free(path);
      }
    }
    g_strfreev(uris);
  }
  self->report_(event);
}

}  // namespace quorila::shell::gtk
