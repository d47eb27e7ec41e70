#!/usr/bin/python3
"""Looks at the Secret Service the way another keychain tool would, for the keychain tests.

  secret_items.py list SERVICE
      prints a JSON list of the items whose "server" attribute is SERVICE: label, attributes and the
      secret's bytes (base64)
  secret_items.py store SERVICE ACCOUNT BASE64 CONTENT_TYPE
      writes an item shaped like the application's, holding exactly the given bytes
"""
import base64
import json
import sys

import dbus

BUS_NAME = "org.freedesktop.secrets"
SERVICE_IFACE = "org.freedesktop.Secret.Service"
ITEM_IFACE = "org.freedesktop.Secret.Item"


def list_items(service, session, bus, server):
    unlocked, locked = service.SearchItems({"server": server})
    secrets = service.GetSecrets(unlocked, session) if unlocked else {}
    items = []
    for path in list(unlocked) + list(locked):
        properties = dbus.Interface(bus.get_object(BUS_NAME, path), "org.freedesktop.DBus.Properties")
        secret = secrets.get(path)
        items.append({
            "label": str(properties.Get(ITEM_IFACE, "Label")),
            "attributes": {str(k): str(v) for k, v in properties.Get(ITEM_IFACE, "Attributes").items()},
            "secret": base64.b64encode(bytes(secret[2])).decode() if secret is not None else None,
            "locked": path in locked,
        })
    return items


def main():
    bus = dbus.SessionBus()
    service = dbus.Interface(bus.get_object(BUS_NAME, "/org/freedesktop/secrets"), SERVICE_IFACE)
    _, session = service.OpenSession("plain", dbus.String("", variant_level=1))
    command, server = sys.argv[1], sys.argv[2]
    if command == "list":
        # An item the application removes between the search and its reading fails the reading: the
        # listing is taken again.
        for attempt in range(10):
            try:
                items = list_items(service, session, bus, server)
                break
            except dbus.exceptions.DBusException:
                if attempt == 9:
                    raise
        print(json.dumps(items))
    elif command == "store":
        account, value, content_type = sys.argv[3], base64.b64decode(sys.argv[4]), sys.argv[5]
        collection = dbus.Interface(bus.get_object(BUS_NAME, "/org/freedesktop/secrets/aliases/default"),
                                    "org.freedesktop.Secret.Collection")
        attributes = {"user": account, "server": server, "type": "plaintext", "xdg:schema": "org.qt.keychain"}
        properties = {
            ITEM_IFACE + ".Label": server,
            ITEM_IFACE + ".Attributes": dbus.Dictionary(attributes, signature="ss"),
        }
        secret = dbus.Struct((session, dbus.ByteArray(b""), dbus.ByteArray(value), content_type))
        collection.CreateItem(properties, secret, True)
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main()
