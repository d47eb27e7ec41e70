#!/usr/bin/python3
"""A stand-in notification server on the private session bus of scripts/test-services.

Owns org.freedesktop.Notifications (unless --impostor, which owns nothing and only sends signals) and
answers Notify, CloseNotification, GetCapabilities and GetServerInformation. Options:
  --capabilities a,b,c   the capabilities it announces (default "actions,body-markup,persistence";
                         an empty value announces none)

Prints "ready <unique bus name>" once it is on the bus, and one line per call it serves:
  notify <json>   {"id", "replaces_id", "app_name", "app_icon", "summary", "body", "actions", "hints",
                   "expire_timeout", "sender"}
  close <json>    {"id", "sender"}
Commands on stdin, each answered with "sent <command>" once its signal has left:
  action <id> <key> [<destination>]   ActionInvoked(id, key), to one destination when given
  closed <id> <reason> [<destination>] NotificationClosed(id, reason)
"""
import json
import sys

import dbus
import dbus.bus
import dbus.lowlevel
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
INTERFACE = "org.freedesktop.Notifications"


def plain(value):
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Byte, int)):
        return int(value)
    if isinstance(value, (dbus.Double, float)):
        return float(value)
    if isinstance(value, (list, dbus.Array)):
        return [plain(v) for v in value]
    if isinstance(value, (dict, dbus.Dictionary)):
        return {str(k): plain(v) for k, v in value.items()}
    return str(value)


def emit(line):
    print(line, flush=True)


class Server(dbus.service.Object):
    def __init__(self, bus, capabilities):
        super().__init__(bus, PATH)
        self.bus = bus
        self.capabilities = capabilities
        self.next_id = 1
        self.open = set()

    @dbus.service.method(INTERFACE, in_signature="susssasa{sv}i", out_signature="u", sender_keyword="sender")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout, sender=None):
        if replaces_id != 0 and replaces_id in self.open:
            nid = int(replaces_id)
        else:
            nid = self.next_id
            self.next_id += 1
        self.open.add(nid)
        emit("notify " + json.dumps({
            "id": nid, "replaces_id": int(replaces_id), "app_name": str(app_name), "app_icon": str(app_icon),
            "summary": str(summary), "body": str(body), "actions": [str(a) for a in actions],
            "hints": plain(hints), "expire_timeout": int(expire_timeout), "sender": str(sender)}))
        return dbus.UInt32(nid)

    @dbus.service.method(INTERFACE, in_signature="u", out_signature="", sender_keyword="sender")
    def CloseNotification(self, nid, sender=None):
        emit("close " + json.dumps({"id": int(nid), "sender": str(sender)}))
        if int(nid) in self.open:
            self.open.discard(int(nid))
            self.NotificationClosed(dbus.UInt32(nid), dbus.UInt32(3))

    @dbus.service.method(INTERFACE, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return dbus.Array(self.capabilities, signature="s")

    @dbus.service.method(INTERFACE, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("fake-notifications", "tests", "1", "1.2")

    @dbus.service.signal(INTERFACE, signature="uu")
    def NotificationClosed(self, nid, reason):
        pass


def send_signal(bus, member, signature, values, destination):
    signal = dbus.lowlevel.SignalMessage(PATH, INTERFACE, member)
    if destination:
        signal.set_destination(destination)
    signal.append(*values, signature=signature)
    bus.send_message(signal)
    bus.flush()


def main():
    arguments = sys.argv[1:]
    impostor = "--impostor" in arguments
    capabilities = ["actions", "body-markup", "persistence"]
    if "--capabilities" in arguments:
        value = arguments[arguments.index("--capabilities") + 1]
        capabilities = [c for c in value.split(",") if c]

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    server = None
    if not impostor:
        reply = bus.request_name(NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
        if reply != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
            emit("error: the name is taken")
            return 1
        server = Server(bus, capabilities)
    loop = GLib.MainLoop()

    channel = GLib.IOChannel.unix_new(sys.stdin.fileno())

    def on_input(source, condition):
        status, line, _, _ = channel.read_line()
        if status == GLib.IOStatus.EOF or not line:
            loop.quit()
            return False
        words = line.split()
        if len(words) >= 3 and words[0] == "action":
            send_signal(bus, "ActionInvoked", "us", (dbus.UInt32(int(words[1])), words[2]),
                        words[3] if len(words) > 3 else None)
        elif len(words) >= 3 and words[0] == "closed":
            if server is not None:
                server.open.discard(int(words[1]))
            send_signal(bus, "NotificationClosed", "uu", (dbus.UInt32(int(words[1])), dbus.UInt32(int(words[2]))),
                        words[3] if len(words) > 3 else None)
        else:
            return True
        emit("sent " + line.strip())
        return True

    GLib.io_add_watch(channel, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, on_input)
    emit("ready " + bus.get_unique_name())
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
