#!/usr/bin/env python3
"""A desktop file manager that records what it is asked to show.

Owns org.freedesktop.FileManager1 on the session bus named by DBUS_SESSION_BUS_ADDRESS and writes one
JSON line per call of its interface (ShowFolders, ShowItems, ShowItemProperties) to the file given: the
method, the URIs and the startup id, flushed at once. Prints "ready" once the name is its own.

Usage: file_manager_recorder.py RECORD_FILE
"""
import json
import sys

from gi.repository import Gio, GLib

NAME = "org.freedesktop.FileManager1"
PATH = "/org/freedesktop/FileManager1"
INTERFACE_XML = """
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItemProperties"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>
"""


def main():
    out = open(sys.argv[1], "a", encoding="utf-8")
    loop = GLib.MainLoop()
    interface = Gio.DBusNodeInfo.new_for_xml(INTERFACE_XML).interfaces[0]

    def call(connection, sender, path, iface, method, params, invocation):
        uris, startup_id = params.unpack()
        out.write(json.dumps({"method": method, "uris": uris, "startup_id": startup_id}) + "\n")
        out.flush()
        invocation.return_value(None)

    def bus_acquired(connection, name):
        connection.register_object(PATH, interface, call, None, None)

    Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, bus_acquired,
                     lambda *_: print("ready", flush=True), lambda *_: loop.quit())
    loop.run()


if __name__ == "__main__":
    main()
