// What is dragged onto a view from another program. Files never reach a page
// (which could read them) and never navigate the window: the window takes
// them in the view's place and reports them to the host. Everything else
// (text, links, images) goes to the engine, which gives it to the page as a
// browser does. A drag that starts in this program (a page's own drag and
// drop) is the engine's too.
//
// GTK offers a drag to the deepest drop target under the pointer first (the
// view) and moves on to its parents while the answer is "not here":
// https://docs.gtk.org/gtk3/signal.Widget.drag-motion.html
// Whether a drag carries files shows only in its data (a link from a browser
// comes as a URI list too), so a drag that offers a URI list is held back
// from the engine until that list has been read, and then either given to
// the engine or kept for the window.
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "shell/webview.h"

namespace quorila::shell::gtk {

class OutsideDrops {
 public:
  // `view`: the engine's view; `window`: the widget around it that takes
  // file drops in its place; `report`: the host's handler (may be empty).
  OutsideDrops(GtkWidget* view, GtkWidget* window,
               std::function<void(const DragDropEvent&)> report);
  ~OutsideDrops();
  OutsideDrops(const OutsideDrops&) = delete;
  OutsideDrops& operator=(const OutsideDrops&) = delete;

 private:
  struct Drag;
  Drag* drag_of(GdkDragContext* context, guint time);
  void files_over_window(GdkDragContext* context, gint x, gint y, guint time);

  static gboolean on_view_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint time,
                                 gpointer self);
  static gboolean on_view_drop(GtkWidget*, GdkDragContext*, gint x, gint y, guint time,
                               gpointer self);
  static void on_list_read(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData*, guint,
                           guint time, gpointer self);
  static gboolean on_window_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint time,
                                   gpointer self);
  static void on_window_leave(GtkWidget*, GdkDragContext*, guint time, gpointer self);
  static void on_window_data(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData*, guint,
                             guint time, gpointer self);

  GtkWidget* view_;
  GtkWidget* window_;
  // Reads a drag's URI list; no drop target, so reading ends no drag.
  GtkWidget* reader_;
  std::function<void(const DragDropEvent&)> report_;
  bool entered_ = false;
};

}  // namespace quorila::shell::gtk
