#!/usr/bin/python3
"""Runs a program inside a private desktop session (started by
dbus-run-session) and lets a test look at it as a user would: its widgets
through the accessibility tree, a stand-in notification service that records
every call, another window on top, and the clipboard.

usage: session-helper.py SOCKET [--notifications RECORD_FILE] -- PROGRAM ARGS...

The test sends one JSON command per connection to the unix socket SOCKET
and reads one JSON line back:
  {"op": "bar"}                        the question bar shown: {"text", "buttons"} or null
  {"op": "press", "name": N, "role": R} presses the showing widget named N (a button
                                       unless R says "menu item"); answers whether found
  {"op": "dialog", "title": T}         the texts of the showing dialog titled T, or null
  {"op": "click-notification", "id": I} the desktop's click on notification I
  {"op": "cover"}                      opens a window of its own on top, with the focus
  {"op": "clipboard", "text": T}       puts T on the clipboard
The helper ends with the program's exit status.
"""
import json
import os
import socket
import subprocess
import sys
import time

# The helper's own windows stay out of the accessibility tree (and out of
# the way of the program's); the program keeps its own setting.
program_bridge = os.environ.get("NO_AT_BRIDGE")
os.environ["NO_AT_BRIDGE"] = "1"

import gi  # noqa: E402

gi.require_version("Atspi", "2.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Atspi, Gio, GLib, Gtk  # noqa: E402

APP_NAME = "com.brisen.quorila"

args = sys.argv[1:]
socket_path = args.pop(0)
record_file = None
if args and args[0] == "--notifications":
    args.pop(0)
    record_file = args.pop(0)
assert args and args[0] == "--", "usage: session-helper.py SOCKET [--notifications FILE] -- PROGRAM..."
command = args[1:]

Gtk.init([])

standin = None
if record_file:
    ready = record_file + ".ready"
    standin = subprocess.Popen(["/usr/bin/python3", os.path.join(os.path.dirname(__file__),
                                                                  "notification-standin.py"),
                                record_file, ready])
    end = time.time() + 20
    while not os.path.exists(ready) and time.time() < end:
        time.sleep(0.02)

program_env = dict(os.environ)
if program_bridge is None:
    del program_env["NO_AT_BRIDGE"]
else:
    program_env["NO_AT_BRIDGE"] = program_bridge
program = subprocess.Popen(command, env=program_env)
loop = GLib.MainLoop()
status = [1]


def on_exit(pid, code):
    status[0] = os.waitstatus_to_exitcode(code) if hasattr(os, "waitstatus_to_exitcode") else code
    loop.quit()


GLib.child_watch_add(GLib.PRIORITY_DEFAULT, program.pid, on_exit)


def application():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        try:
            app = desktop.get_child_at_index(i)
            if app is not None and app.get_name() == APP_NAME:
                return app
        except GLib.Error:
            continue
    return None


def showing(node):
    states = node.get_state_set()
    return states.contains(Atspi.StateType.SHOWING) and states.contains(Atspi.StateType.VISIBLE)


def walk(node, found, depth=0):
    """Every showing widget below `node`, leaving out the page's own content."""
    if node is None or depth > 40:
        return
    try:
        role = node.get_role()
        if role == Atspi.Role.DOCUMENT_WEB:
            return
        found.append(node)
        for i in range(node.get_child_count()):
            walk(node.get_child_at_index(i), found, depth + 1)
    except GLib.Error:
        pass


def widgets():
    app = application()
    found = []
    if app is not None:
        for i in range(app.get_child_count()):
            walk(app.get_child_at_index(i), found)
    return found


def texts(node):
    out = []
    nodes = []
    walk(node, nodes)
    for n in nodes:
        if n.get_role() == Atspi.Role.LABEL and showing(n):
            out.append(n.get_name())
    return out


def op_bar(_):
    for node in widgets():
        if node.get_role() == Atspi.Role.INFO_BAR and showing(node):
            nodes = []
            walk(node, nodes)
            buttons = [n.get_name() for n in nodes
                       if n.get_role() == Atspi.Role.PUSH_BUTTON and showing(n)]
            return {"name": node.get_name(), "text": " ".join(texts(node)), "buttons": buttons}
    return None


def op_press(cmd):
    role = Atspi.Role.MENU_ITEM if cmd.get("role") == "menu item" else Atspi.Role.PUSH_BUTTON
    for node in widgets():
        if node.get_role() == role and node.get_name() == cmd["name"] and showing(node):
            node.do_action(0)
            return True
    return False


def op_dialog(cmd):
    for node in widgets():
        if node.get_role() == Atspi.Role.DIALOG and node.get_name() == cmd["title"] and showing(node):
            nodes = []
            walk(node, nodes)
            buttons = {n.get_name(): n.get_state_set().contains(Atspi.StateType.SENSITIVE)
                       for n in nodes if n.get_role() == Atspi.Role.PUSH_BUTTON}
            return {"texts": texts(node), "buttons": buttons}
    return None


def op_click_notification(cmd):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.call_sync("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                  "test.NotificationStandin", "Click", GLib.Variant("(u)", (cmd["id"],)),
                  None, Gio.DBusCallFlags.NONE, 5000, None)
    return True


cover = []


def op_cover(_):
    window = Gtk.Window(title="Cover")
    window.set_default_size(300, 200)
    window.show_all()
    window.present()
    cover.append(window)
    while Gtk.events_pending():
        Gtk.main_iteration()
    return window.get_window().get_xid()


def op_clipboard(cmd):
    Gtk.Clipboard.get(Gdk_selection_clipboard()).set_text(cmd["text"], -1)
    return True


def Gdk_selection_clipboard():
    gi.require_version("Gdk", "3.0")
    from gi.repository import Gdk
    return Gdk.SELECTION_CLIPBOARD


OPS = {"bar": op_bar, "press": op_press, "dialog": op_dialog,
       "click-notification": op_click_notification, "cover": op_cover, "clipboard": op_clipboard}

server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(socket_path)
server.listen(8)


def on_connection(source, condition):
    connection, _ = server.accept()
    try:
        data = b""
        while not data.endswith(b"\n"):
            chunk = connection.recv(65536)
            if not chunk:
                break
            data += chunk
        cmd = json.loads(data)
        try:
            answer = {"ok": True, "value": OPS[cmd["op"]](cmd)}
        except Exception as error:  # reported to the test, which decides
            answer = {"ok": False, "error": repr(error)}
        connection.sendall((json.dumps(answer) + "\n").encode())
    finally:
        connection.close()
    return True


GLib.io_add_watch(server.fileno(), GLib.IO_IN, on_connection)
loop.run()
if standin:
    standin.terminate()
server.close()
os.unlink(socket_path)
sys.exit(status[0])
