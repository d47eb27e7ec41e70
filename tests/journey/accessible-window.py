#!/usr/bin/python3
"""Reads and works an application's windows through the accessibility bus, as a screen reader does.

    accessible-window.py APP texts            prints what the showing windows say, one text a line
    accessible-window.py APP press NAME       presses the showing button named NAME
    accessible-window.py APP fill N TEXT      puts TEXT into the N-th showing text field (from 0)

Exits 1 when the application, the button or the field is not there (yet): the caller asks again.
"""
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def application(name):
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        child = desktop.get_child_at_index(index)
        if child is not None and child.get_name() == name:
            return child
    return None


def showing(node):
    """The showing objects below node, depth first, in the order the window lays them out."""
    for index in range(node.get_child_count()):
        child = node.get_child_at_index(index)
        if child is None:
            continue
        states = child.get_state_set()
        if not states.contains(Atspi.StateType.SHOWING):
            continue
        yield child
        yield from showing(child)


def main(arguments):
    if len(arguments) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    app = application(arguments[0])
    if app is None:
        return 1
    command = arguments[1]
    objects = list(showing(app))
    if command == "texts":
        for item in objects:
            name = item.get_name()
            if name:
                print(name)
        return 0
    if command == "press" and len(arguments) == 3:
        for item in objects:
            if item.get_role() == Atspi.Role.PUSH_BUTTON and item.get_name() == arguments[2]:
                if item.get_state_set().contains(Atspi.StateType.ENABLED):
                    return 0 if item.get_action_iface().do_action(0) else 1
        return 1
    if command == "fill" and len(arguments) == 4:
        fields = [
            item
            for item in objects
            if item.get_role() in (Atspi.Role.TEXT, Atspi.Role.PASSWORD_TEXT, Atspi.Role.ENTRY)
            and item.get_editable_text_iface() is not None
        ]
        index = int(arguments[2])
        if index >= len(fields):
            return 1
        return 0 if fields[index].get_editable_text_iface().set_text_contents(arguments[3]) else 1
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
