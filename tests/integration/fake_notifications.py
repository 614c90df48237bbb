#!/usr/bin/python3
"""A desktop notification service (org.freedesktop.Notifications) for tests.

Usage: fake_notifications.py

Owns the service's name on the session bus of $DBUS_SESSION_BUS_ADDRESS and
prints "ready" once it does. Each Notify call is printed as one JSON line:
{"id", "app_name", "app_icon", "summary", "body", "actions", "hints"}, where
"hints" holds the string hints as they came and, for an icon, what the
service could make of it: "image-path" with "image-path-size" ([width,
height] of the PNG at that path, read at once since the sender may remove
it later), or "image-data" as [width, height]. A line "click ID" on standard
input emits ActionInvoked(ID, "default"), as a notification server does when
the user clicks the notification's body; "close ID" emits
NotificationClosed(ID, 2). The service ends with its standard input.
"""
import json
import struct
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
INTERFACE = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg direction="out" type="as"/></method>
    <method name="Notify">
      <arg direction="in" type="s"/><arg direction="in" type="u"/><arg direction="in" type="s"/>
      <arg direction="in" type="s"/><arg direction="in" type="s"/><arg direction="in" type="as"/>
      <arg direction="in" type="a{sv}"/><arg direction="in" type="i"/>
      <arg direction="out" type="u"/>
    </method>
    <method name="CloseNotification"><arg direction="in" type="u"/></method>
    <method name="GetServerInformation">
      <arg direction="out" type="s"/><arg direction="out" type="s"/>
      <arg direction="out" type="s"/><arg direction="out" type="s"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>
"""

bus = None
next_id = 0


def emit(line):
    print(line, flush=True)


def png_size(path):
    try:
        with open(path, "rb") as image:
            head = image.read(24)
    except OSError:
        return None
    if len(head) < 24 or head[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return list(struct.unpack(">II", head[16:24]))


def described(hints):
    out = {}
    for key, value in hints.items():
        if key in ("image-data", "image_data", "icon_data"):
            out["image-data"] = [value[0], value[1]]
        elif isinstance(value, (str, bool, int)):
            out[key] = value
    if "image-path" in out:
        out["image-path-size"] = png_size(GLib.filename_from_uri(out["image-path"])[0]
                                          if out["image-path"].startswith("file:") else out["image-path"])
    return out


def on_call(connection, sender, path, interface, method, params, invocation):
    global next_id
    if method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["actions", "body", "icon-static", "persistence"],)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("fake", "quarnel-tests", "1", "1.2")))
    elif method == "Notify":
        app_name, replaces, app_icon, summary, body, actions, hints, _timeout = params.unpack()
        next_id = replaces or next_id + 1
        emit(json.dumps({"id": next_id, "app_name": app_name, "app_icon": app_icon, "summary": summary,
                         "body": body, "actions": actions, "hints": described(hints)}))
        invocation.return_value(GLib.Variant("(u)", (next_id,)))
    elif method == "CloseNotification":
        invocation.return_value(None)
        signal("NotificationClosed", GLib.Variant("(uu)", (params.unpack()[0], 3)))


def signal(name, value):
    bus.emit_signal(None, PATH, NAME, name, value)


def on_command(channel, condition):
    line = channel.readline()
    if not line:
        loop.quit()
        return False
    words = line.split()
    if len(words) == 2 and words[0] == "click":
        signal("ActionInvoked", GLib.Variant("(us)", (int(words[1]), "default")))
    elif len(words) == 2 and words[0] == "close":
        signal("NotificationClosed", GLib.Variant("(uu)", (int(words[1]), 2)))
    return True


def on_bus(connection, name):
    global bus
    bus = connection
    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]
    connection.register_object(PATH, info, on_call, None, None)


loop = GLib.MainLoop()
Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, on_bus, lambda *_: emit("ready"),
                 lambda *_: (emit("name lost"), loop.quit()))
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP,
                  on_command)
loop.run()
