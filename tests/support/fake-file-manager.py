#!/usr/bin/python3
"""A stand-in file manager on the private session bus of scripts/test-services.

Owns org.freedesktop.FileManager1 and answers ShowItems, ShowFolders and ShowItemProperties, printing
"<method> <uri> <uri>... startup=<id>" for each call. With --refuse it answers every call with an
error instead. Prints "ready <unique bus name>" once it is on the bus; quits when stdin closes.
"""
import sys

import dbus
import dbus.bus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.FileManager1"
PATH = "/org/freedesktop/FileManager1"
INTERFACE = "org.freedesktop.FileManager1"


class FileManager(dbus.service.Object):
    def __init__(self, bus, refuse):
        super().__init__(bus, PATH)
        self.refuse = refuse

    def _record(self, method, uris, startup_id):
        print(method, *[str(uri) for uri in uris], "startup=" + str(startup_id), flush=True)
        if self.refuse:
            raise dbus.exceptions.DBusException("refused", name="org.freedesktop.DBus.Error.Failed")

    @dbus.service.method(INTERFACE, in_signature="ass", out_signature="")
    def ShowItems(self, uris, startup_id):
        self._record("ShowItems", uris, startup_id)

    @dbus.service.method(INTERFACE, in_signature="ass", out_signature="")
    def ShowFolders(self, uris, startup_id):
        self._record("ShowFolders", uris, startup_id)

    @dbus.service.method(INTERFACE, in_signature="ass", out_signature="")
    def ShowItemProperties(self, uris, startup_id):
        self._record("ShowItemProperties", uris, startup_id)


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    reply = bus.request_name(NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
    if reply != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
        print("error: the name is taken", flush=True)
        return 1
    manager = FileManager(bus, "--refuse" in sys.argv[1:])
    loop = GLib.MainLoop()

    def stdin_ready(source, condition):
        if condition & (GLib.IO_HUP | GLib.IO_ERR) or not sys.stdin.readline():
            loop.quit()
            return False
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, stdin_ready)
    print("ready", bus.get_unique_name(), flush=True)
    loop.run()
    del manager
    return 0


if __name__ == "__main__":
    sys.exit(main())
