#!/usr/bin/env python3
"""One copy of the shipped program per session.

Usage: single_instance_test.py PROGRAM

A second start while the program runs (on a session bus of the test's own)
brings the running window back (un-minimised), opens no second window and ends
with status 0, while the first copy keeps running. Without a session bus the
program starts as it always has. Under a Wayland compositor the windows cannot
be looked at from outside: only the processes are checked there.
"""
import os
import subprocess
import sys
import time

from desktop import TITLE, WAYLAND, check, done, finish, requests, run, skip, start, wait_for_page, wait_for_window

PROGRAM = sys.argv[1]


def visible_windows():
    return run("xdotool", "search", "--onlyvisible", "--name", f"^{TITLE}$").split()


def wait_until(condition, timeout=10):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if condition():
            return True
        time.sleep(0.2)
    return False


def up(proc, since):
    return wait_for_page(proc, since) if WAYLAND else wait_for_window(proc) is not None


bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address"], stdout=subprocess.PIPE,
                       text=True)
os.environ["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
try:
    first = start(PROGRAM)
    check(up(first, len(requests())), "the first start shows its window")
    if not WAYLAND:
        run("xdotool", "windowminimize", visible_windows()[0])
        check(wait_until(lambda: not visible_windows()), "the window is minimised")
    second = start(PROGRAM)
    status = finish(second, timeout=20)
    check(status == 0, f"a second start ends with status 0 (got {status})")
    check(first.poll() is None, "the first copy keeps running")
    if WAYLAND:
        skip("the window brought back, and no second window", "on Wayland no client can look at another's windows")
    else:
        check(wait_until(lambda: len(visible_windows()) == 1), "the running window is back, un-minimised")
        time.sleep(1)
        check(len(visible_windows()) == 1, f"and it is the only one ({len(visible_windows())} windows)")
    first.terminate()
    check(finish(first) == 0, "the first copy ends with status 0")

    # Without a session bus every start runs on its own.
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/quarnel-bus"
    alone = start(PROGRAM)
    check(up(alone, len(requests())), "without a session bus the program starts as always")
    alone.terminate()
    check(finish(alone) == 0, "and ends with status 0")
finally:
    bus.terminate()
    bus.wait()

sys.exit(done())
