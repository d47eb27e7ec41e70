#!/usr/bin/python3
"""A stand-in for logind on the private system bus of scripts/test-services.

Owns org.freedesktop.login1 (unless --impostor, which only speaks on the bus) and emits the manager's
PrepareForSleep signal: True for each line "sleep" read on stdin, False for each "wake". Prints
"ready <unique bus name>" once it is on the bus and "sent <command>" after each signal has left.
"""
import sys

import dbus
import dbus.bus
import dbus.lowlevel

NAME = "org.freedesktop.login1"
PATH = "/org/freedesktop/login1"
INTERFACE = "org.freedesktop.login1.Manager"


def main():
    impostor = "--impostor" in sys.argv[1:]
    bus = dbus.SystemBus()
    if not impostor:
        reply = bus.request_name(NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
        if reply != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
            print("error: the name is taken", flush=True)
            return 1
    print("ready", bus.get_unique_name(), flush=True)
    for line in sys.stdin:
        command = line.strip()
        if command not in ("sleep", "wake"):
            continue
        signal = dbus.lowlevel.SignalMessage(PATH, INTERFACE, "PrepareForSleep")
        signal.append(command == "sleep", signature="b")
        bus.send_message(signal)
        bus.flush()
        print("sent", command, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
