#!/usr/bin/python3
"""Runs a program inside a private desktop session (started by
dbus-run-session) with what a desktop offers it: a stand-in notification
service that records every call, another window on top, and the clipboard.

usage: session-helper.py SOCKET [--notifications RECORD_FILE [--capabilities LIST [DELAY_MS]]]
                         -- PROGRAM ARGS...
(LIST and DELAY_MS: what the stand-in service announces, and when; see
notification-standin.py.)

The test sends one JSON command per connection to the unix socket SOCKET
and reads one JSON line back:
  {"op": "click-notification", "id": I} the desktop's click on notification I
  {"op": "cover"}                      opens a window of its own on top, with the focus
  {"op": "clipboard", "text": T}       puts T on the clipboard
  {"op": "restart-notifications", "options": [LIST, DELAY_MS]}
                                       ends the stand-in service and starts
                                       another (LIST, DELAY_MS as above)
The helper ends with the program's exit status.
"""
import json
import os
import socket
import subprocess
import sys
import time

import gi  # noqa: E402

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gio, GLib, Gtk  # noqa: E402

args = sys.argv[1:]
socket_path = args.pop(0)
record_file = None
if args and args[0] == "--notifications":
    args.pop(0)
    record_file = args.pop(0)
standin_options = []
if args and args[0] == "--capabilities":
    args.pop(0)
    while args and args[0] != "--":
        standin_options.append(args.pop(0))
assert args and args[0] == "--", "usage: session-helper.py SOCKET [--notifications FILE] -- PROGRAM..."
command = args[1:]

Gtk.init([])

standin = None


def start_standin(options):
    global standin
    ready = record_file + ".ready"
    if os.path.exists(ready):
        os.unlink(ready)
    standin = subprocess.Popen(["/usr/bin/python3", os.path.join(os.path.dirname(__file__),
                                                                  "notification-standin.py"),
                                record_file, ready, *options])
    # The program starts once the service is on the bus (a loaded machine
    # may take its time starting Python).
    end = time.time() + 120
    while not os.path.exists(ready):
        if time.time() > end or standin.poll() is not None:
            sys.exit("the stand-in notification service did not start")
        time.sleep(0.02)


if record_file:
    start_standin(standin_options)

program = subprocess.Popen(command)
loop = GLib.MainLoop()
status = [1]


def on_exit(pid, code):
    status[0] = os.waitstatus_to_exitcode(code) if hasattr(os, "waitstatus_to_exitcode") else code
    loop.quit()


GLib.child_watch_add(GLib.PRIORITY_DEFAULT, program.pid, on_exit)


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
    # Kept here (the helper owns the clipboard) until the program ends.
    Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).set_text(cmd["text"], -1)
    return True


def op_restart_notifications(cmd):
    standin.terminate()
    standin.wait()
    start_standin([str(o) for o in cmd.get("options", [])])
    return True


OPS = {"click-notification": op_click_notification, "cover": op_cover, "clipboard": op_clipboard,
       "restart-notifications": op_restart_notifications}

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
