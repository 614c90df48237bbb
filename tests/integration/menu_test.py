#!/usr/bin/env python3
"""The application menu of the shipped program, driven as a user drives it.

Usage: menu_test.py PROGRAM

Reads the menu bar back through the accessibility tree (AT-SPI), chooses items
with the real pointer, presses key equivalents with the real keyboard while
the page has the focus, and checks what follows: the About dialog, full
screen, the clipboard, Close Window and Quit. Runs under Debian's own Python,
which has the GObject bindings for AT-SPI and GTK.
"""
import subprocess
import sys
import time

from desktop import SKIPPED, WAYLAND, skip

if WAYLAND:
    skip("the application menu", "on Wayland the pointer and keyboard come from xdotool through the X server, "
         "which a Wayland compositor does not take from other clients, and the test finds the windows with X tools")
    sys.exit(SKIPPED)

import gi  # noqa: E402

gi.require_version("Atspi", "2.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Atspi, Gtk  # noqa: E402

from desktop import (check, done, finish, last_viewport, requests, run, screenshot, start, wait_for_request,
                     wait_for_window)

PROGRAM = sys.argv[1]

# Every submenu as the bar shows it: (text, enabled, items); an item is
# (text, enabled, shortcut as the toolkit writes it; <Primary> is Ctrl here)
# or None for a separator.
EXPECTED = [
    ("Quarnel Pro", True, [("About Quarnel Pro", True, ""), None, ("Services", False, ""), None,
                           ("Hide Quarnel Pro", True, "<Primary>h"), ("Hide Others", False, ""), None,
                           ("Quit Quarnel Pro", True, "<Primary>q")]),
    ("File", True, [("Close Window", True, "<Primary>w")]),
    ("Edit", True, [("Undo", True, "<Primary>z"), ("Redo", True, "<Primary><Shift>z"), None,
                    ("Cut", True, "<Primary>x"), ("Copy", True, "<Primary>c"), ("Paste", True, "<Primary>v"),
                    ("Select All", True, "<Primary>a")]),
    ("View", True, [("Toggle Full Screen", True, "F11")]),
    ("Window", True, [("Minimize", True, "<Primary>m"), ("Zoom", True, ""), None,
                      ("Close Window", True, "<Primary>w")]),
    ("Help", False, []),
]


def application(timeout=20):
    deadline = time.time() + timeout
    while time.time() < deadline:
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app and app.get_name() == "pro.quarnel.desktop":
                return app
        time.sleep(0.2)
    return None


def find(node, predicate, depth=0):
    """The first node under `node` (depth first) that satisfies `predicate`;
    the page's own document is not searched."""
    if predicate(node):
        return node
    if depth > 8 or node.get_role() == Atspi.Role.DOCUMENT_WEB:
        return None
    for i in range(node.get_child_count()):
        found = find(node.get_child_at_index(i), predicate, depth + 1)
        if found:
            return found
    return None


def children(node):
    return [node.get_child_at_index(i) for i in range(node.get_child_count())]


def enabled(node):
    return node.get_state_set().contains(Atspi.StateType.SENSITIVE)


def key_binding(node):
    """The item's shortcut; AT-SPI writes "mnemonic;sequence;shortcut"."""
    if Atspi.Action.get_n_actions(node) == 0:
        return ""
    return Atspi.Action.get_key_binding(node, 0).split(";")[-1]


def read_bar(bar):
    menus = []
    for menu in children(bar):
        items = []
        for item in children(menu):
            if item.get_role() == Atspi.Role.SEPARATOR:
                items.append(None)
            else:
                items.append((item.get_name(), enabled(item), key_binding(item)))
        menus.append((menu.get_name(), enabled(menu), items))
    return menus


def click(node):
    """A real pointer click in the middle of what `node` shows."""
    box = Atspi.Component.get_extents(node, Atspi.CoordType.SCREEN)
    run("xdotool", "mousemove", str(box.x + box.width // 2), str(box.y + box.height // 2))
    time.sleep(0.2)
    run("xdotool", "click", "1")
    time.sleep(0.4)


def choose(bar, menu_text, item_text):
    menu = next(m for m in children(bar) if m.get_name() == menu_text)
    click(menu)
    click(next(i for i in children(menu) if i.get_name() == item_text))


def key(*keys):
    run("xdotool", "key", "--clearmodifiers", *keys)
    time.sleep(0.3)


def clipboard_text():
    clipboard = Gtk.Clipboard.get(gi.repository.Gdk.SELECTION_CLIPBOARD)
    return clipboard.wait_for_text()


def window_states(wid):
    return run("xprop", "-id", wid, "_NET_WM_STATE")


# 1. The bar, read back; About; full screen; the clipboard through the menu;
#    a Ctrl+W the page keeps; Ctrl+Q from the focused page.
since = len(requests())
proc = start(PROGRAM)
wid = wait_for_window(proc)
check(wid is not None, "the main window appears")
app = application()
bar = app and find(app, lambda n: n.get_role() == Atspi.Role.MENU_BAR)
check(bar is not None, "the window shows a menu bar")
if wid and bar:
    last_viewport(since)  # the page is up
    got = read_bar(bar)
    check(got == EXPECTED, "the menu bar reads as the standard menu:\n     " + "\n     ".join(map(str, got)))

    choose(bar, "Quarnel Pro", "About Quarnel Pro")
    dialog = find(app, lambda n: n.get_role() == Atspi.Role.DIALOG)
    texts = []
    if dialog:
        find(dialog, lambda n: texts.append(n.get_name()) and False)
    check(dialog is not None and "Quarnel Pro" in texts and "3.8.0" in texts,
          f"About opens a dialog showing 'Quarnel Pro' and '3.8.0' (texts: {texts})")
    screenshot("about-dialog.png")
    key("Escape")
    time.sleep(0.5)
    check(proc.poll() is None and find(app, lambda n: n.get_role() == Atspi.Role.DIALOG) is None,
          "closing the About dialog leaves the program running")

    before = len(requests())
    key("F11")
    check(wait_for_request(before, lambda r: r == "GET /beacon/viewport?1920x1080") is not None
          and "_NET_WM_STATE_FULLSCREEN" in window_states(wid),
          "F11 makes the window full screen, the whole screen the page's")
    before = len(requests())
    key("F11")
    check(last_viewport(before) == (1440, 900) and "_NET_WM_STATE_FULLSCREEN" not in window_states(wid),
          "F11 again brings the window back")

    # The first field has the focus; the menu selects and copies its text,
    # Tab (the page's) moves to the second field, and the menu pastes.
    choose(bar, "Edit", "Select All")
    choose(bar, "Edit", "Copy")
    check(clipboard_text() == "copy me", f"Edit > Copy puts the field's text on the clipboard "
                                         f"(got {clipboard_text()!r})")
    key("Tab")
    before = len(requests())
    choose(bar, "Edit", "Paste")
    check(wait_for_request(before, lambda r: r == "GET /beacon/typed?copy%20me") is not None,
          "Edit > Paste pastes it into the page's focused field")

    before = len(requests())
    key("ctrl+w")
    check(wait_for_request(before, lambda r: r == "GET /beacon/kept-ctrl-w") is not None,
          "a page that handles Ctrl+W itself gets it")
    time.sleep(1)
    check(proc.poll() is None, "and the window stays open")

    key("ctrl+q")
    status = finish(proc, timeout=5)
    check(status == 0, f"Ctrl+Q with the page focused ends the program with status 0 (got {status})")
    after = len(requests())
    time.sleep(1)
    check(len(requests()) == after, "nothing is asked of the server after Quit")
else:
    proc.kill()
    finish(proc)

# 2. Ctrl+W in a field that leaves it alone closes the window: the close
#    path, then the end of the program with status 0.
since = len(requests())
proc = start(PROGRAM)
wid = wait_for_window(proc)
if check(wid is not None, "the main window appears again"):
    last_viewport(since)
    key("ctrl+w")
    status = finish(proc, timeout=10)
    check(status == 0, f"Ctrl+W closes the window and the program ends with status 0 (got {status})")
else:
    proc.kill()
    finish(proc)

sys.exit(done())
