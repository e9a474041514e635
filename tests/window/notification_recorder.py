#!/usr/bin/env python3
"""A desktop notification service that records what it is asked to show.

Owns org.freedesktop.Notifications on the session bus named by DBUS_SESSION_BUS_ADDRESS and writes one
JSON line per Notify call to the file given (its app name, app icon, summary, body, actions and hints, an
image hint given as its size), flushed at once. Each line read on standard input, "click ID ACTION",
is answered as a user's click on that notification: ActionInvoked(ID, ACTION), then
NotificationClosed(ID, 2). Prints "ready" once the name is its own.

Usage: notification_recorder.py RECORD_FILE
"""
import json
import sys

from gi.repository import Gio, GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
INTERFACE_XML = """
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
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>
"""


def png_size(path):
    """(width, height) of the PNG file at path, or None when it is not one (or is gone)."""
    try:
        with open(path, "rb") as f:
            head = f.read(24)
    except OSError:
        return None
    if len(head) < 24 or head[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")


def hint_value(name, value):
    """A hint as JSON: an image as its width and height (a file named by its path read when the call
    comes, since the sender may remove it afterwards), other byte arrays as their length."""
    if name in ("image-data", "image_data", "icon_data"):
        width, height = value[0], value[1]
        return {"width": width, "height": height}
    if name in ("image-path", "image_path"):
        size = png_size(value[len("file://"):] if value.startswith("file://") else value)
        return {"path": value, "png": list(size) if size else None}
    if isinstance(value, (bytes, bytearray)):
        return {"bytes": len(value)}
    try:
        json.dumps(value)
        return value
    except TypeError:
        return repr(value)


class Recorder:
    def __init__(self, path):
        self.out = open(path, "a", encoding="utf-8")
        self.next_id = 1
        self.connection = None

    def call(self, connection, sender, path, interface, method, params, invocation):
        if method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body", "actions", "icon-static", "persistence"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("recorder", "veltrino-tests", "1", "1.2")))
        elif method == "Notify":
            app_name, replaces, app_icon, summary, body, actions, hints, timeout = params.unpack()
            ident = replaces or self.next_id
            self.next_id = max(self.next_id, ident) + 1
            record = {"id": ident, "app_name": app_name, "app_icon": app_icon, "summary": summary, "body": body,
                      "actions": actions, "hints": {k: hint_value(k, v) for k, v in hints.items()},
                      "timeout": timeout}
            self.out.write(json.dumps(record) + "\n")
            self.out.flush()
            invocation.return_value(GLib.Variant("(u)", (ident,)))
        elif method == "CloseNotification":
            invocation.return_value(None)
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def click(self, ident, action):
        self.connection.emit_signal(None, PATH, NAME, "ActionInvoked", GLib.Variant("(us)", (ident, action)))
        self.connection.emit_signal(None, PATH, NAME, "NotificationClosed", GLib.Variant("(uu)", (ident, 2)))


def main():
    recorder = Recorder(sys.argv[1])
    loop = GLib.MainLoop()
    interface = Gio.DBusNodeInfo.new_for_xml(INTERFACE_XML).interfaces[0]

    def acquired(connection, name):
        print("ready", flush=True)

    def bus_acquired(connection, name):
        recorder.connection = connection
        connection.register_object(PATH, interface, recorder.call, None, None)

    Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, bus_acquired, acquired,
                     lambda *_: loop.quit())

    def command(channel, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        words = line.split()
        if len(words) == 3 and words[0] == "click":
            recorder.click(int(words[1]), words[2])
        return True

    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                      GLib.IOCondition.IN | GLib.IOCondition.HUP, command)
    loop.run()


if __name__ == "__main__":
    main()
