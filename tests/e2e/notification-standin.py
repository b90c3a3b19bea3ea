#!/usr/bin/python3
"""A stand-in for the desktop's notification service on the session bus: it
owns org.freedesktop.Notifications, records every call as a JSON line in
RECORD_FILE, and on request (its own method Click on the interface
test.NotificationStandin) reports a click on a notification as the desktop
does when the user clicks it.

usage: notification-standin.py RECORD_FILE READY_FILE [CAPABILITIES [DELAY_MS]]
(READY_FILE is created once the name is owned.) CAPABILITIES: what
GetCapabilities announces, comma-separated (default "actions,body,icon-static";
a service that reads markup in the body announces "body-markup"); its answer
comes after DELAY_MS (default 0), as from a service that is slow to start.
CAPABILITIES "-": GetCapabilities fails (a D-Bus error) and Notify still works.
"""
import json
import sys

from gi.repository import Gio, GLib

XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
  <interface name="test.NotificationStandin">
    <method name="Click"><arg type="u" direction="in"/></method>
  </interface>
</node>
"""

record_file, ready_file = sys.argv[1], sys.argv[2]
capabilities = (sys.argv[3] if len(sys.argv) > 3 else "actions,body,icon-static").split(",")
capabilities_delay_ms = int(sys.argv[4]) if len(sys.argv) > 4 else 0
next_id = [0]


def record(entry):
    with open(record_file, "a") as out:
        out.write(json.dumps(entry) + "\n")


def emit(connection, signal, params):
    connection.emit_signal(None, "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", signal, params)


def on_call(connection, sender, path, interface, method, params, invocation):
    args = params.unpack()
    if method == "GetCapabilities":
        record({"method": method})

        def answer():
            if capabilities == ["-"]:
                invocation.return_dbus_error("org.freedesktop.DBus.Error.Failed", "no capabilities")
            else:
                invocation.return_value(GLib.Variant("(as)", (capabilities,)))
            return False

        GLib.timeout_add(capabilities_delay_ms, answer)
    elif method == "GetServerInformation":
        record({"method": method})
        invocation.return_value(GLib.Variant("(ssss)", ("standin", "tests", "1", "1.2")))
    elif method == "Notify":
        app, replaces, icon, summary, body, actions, hints, timeout = args
        next_id[0] += 1
        nid = replaces or next_id[0]
        record({"method": method, "id": nid, "app": app, "icon": icon, "summary": summary,
                "body": body, "actions": list(actions), "hints": sorted(hints.keys()),
                "image_path": hints.get("image-path", "")})
        invocation.return_value(GLib.Variant("(u)", (nid,)))
    elif method == "CloseNotification":
        record({"method": method, "id": args[0]})
        invocation.return_value(None)
        emit(connection, "NotificationClosed", GLib.Variant("(uu)", (args[0], 3)))
    elif method == "Click":
        record({"method": method, "id": args[0]})
        invocation.return_value(None)
        emit(connection, "ActionInvoked", GLib.Variant("(us)", (args[0], "default")))


def on_bus(connection, name):
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    for interface in node.interfaces:
        connection.register_object("/org/freedesktop/Notifications", interface, on_call, None, None)


def on_name(connection, name):
    open(ready_file, "w").close()


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.Notifications",
                 Gio.BusNameOwnerFlags.NONE, on_bus, on_name, None)
GLib.MainLoop().run()
