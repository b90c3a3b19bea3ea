#!/usr/bin/python3
# A window at (x, y) that offers something as a drag source: run with
# DISPLAY set.
#   drag-source.py WHAT X Y [KIND]
# KIND "file" (the default): the file WHAT, as a file manager offers it (its
# address in a URI list, its path as text); "text": the text WHAT, as a text
# editor offers it; "link": the address WHAT, as a browser offers a link (a
# URI list and the address as text); "raw": a URI list of the bytes WHAT
# (Python escapes: "\r\n", "\x00"), sent as they are, under the type
# TYPE (the default "text/uri-list"), as a hostile program could.
#   drag-source.py WHAT X Y raw [TYPE]
# Prints one line per event:
#   ready                  the window is shown
#   data-get TARGET        a drop target asked for the data as TARGET
#   drag-failed RESULT     the drag ended without a drop that took it
#   drag-end dest=XID      the drag is over; XID is the window it was
#                          dropped on (decimal), or "none"
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkX11, Gtk  # noqa: E402

what, x, y = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
kind = sys.argv[4] if len(sys.argv) > 4 else "file"
assert kind in ("file", "text", "link", "raw"), kind
raw_type = sys.argv[5] if len(sys.argv) > 5 else "text/uri-list"
uri = "file://" + what if kind == "file" else what

window = Gtk.Window(title="drag source")
window.set_default_size(200, 200)
window.move(x, y)
box = Gtk.EventBox()
box.add(Gtk.Label(label="drag me"))
window.add(box)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
if kind != "text":
    box.drag_source_add_uri_targets()
box.drag_source_add_text_targets()


def say(line):
    print(line, flush=True)


def data_get(widget, context, data, info, time):
    if kind == "raw" and data.get_target().name() == "text/uri-list":
        data.set(Gdk.Atom.intern(raw_type, False), 8, what.encode("latin-1").decode("unicode_escape").encode("latin-1"))
    elif data.get_target().name() == "text/uri-list":
        data.set_uris([uri])
    else:
        data.set_text(what, -1)
    say("data-get " + data.get_target().name())


def drag_failed(widget, context, result):
    say("drag-failed " + result.value_nick)
    return False


def drag_end(widget, context):
    dest = context.get_dest_window()
    say("drag-end dest=" + (str(dest.get_xid()) if isinstance(dest, GdkX11.X11Window) else "none"))


box.connect("drag-data-get", data_get)
box.connect("drag-failed", drag_failed)
box.connect("drag-end", drag_end)
window.connect("destroy", Gtk.main_quit)
window.show_all()
say("ready")
Gtk.main()
