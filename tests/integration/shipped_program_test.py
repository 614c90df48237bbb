#!/usr/bin/env python3
"""The shipped program as a process, checked from outside.

Usage: shipped_program_test.py PROGRAM FRONTEND_URL

Checks what a user sees: the title, the size of the page and of the window
around it (the menu bar sits on top of the page), the centring on the work
area, the minimum size, the page request, and the exit status when the window
is closed or the program is told to stop. Under a Wayland compositor only the
page's side, the requests and the exit statuses are checked: there no client
can look at another's window or close it (see desktop.py).
"""
import signal
import sys
import time
import urllib.parse

from desktop import (TITLE, WAYLAND, check, done, finish, frame_extents, geometry, last_viewport, requests, run,
                     screenshot, skip, start, wait_for_page, wait_for_request, wait_for_window, work_area)

PROGRAM, FRONTEND = sys.argv[1], sys.argv[2]


def check_page_requests(since):
    page_requests = requests()[since:]
    check("GET /" in page_requests, "the server saw GET /")
    check(all(not r.startswith("GET /index.html") for r in page_requests), "nothing is appended to the front-end URL")


# 1. Start, look, close with the window manager's close (the close button's path).
seen_before = len(requests())
proc = start(PROGRAM, "--unknown-option", "extra")  # arguments are not read
if WAYLAND:
    if check(wait_for_page(proc, seen_before), "the front end loads"):
        viewport = last_viewport(seen_before)
        check(viewport == (1440, 900), f"the page's viewport is 1440x900 (got {viewport})")
        check_page_requests(seen_before)
        screenshot("main-window-wayland.png")
    skip("the title, the window's size, centring and minimum size, and the close button",
         "on Wayland no client can look at another's window, place it or close it; the close button's "
         "path is Integration.ClosingTheWindowFromCodeEndsTheLoopWithStatusZero")
    # Ended as Ctrl+C ends it; the polite kill follows below.
    proc.send_signal(signal.SIGINT)
    wid = None
else:
    wid = wait_for_window(proc)
    check(wid is not None, "the main window appears, titled exactly 'Quarnel Pro'")
if wid:
    viewport = last_viewport(seen_before)
    check(viewport == (1440, 900), f"the page's viewport is 1440x900 (got {viewport})")
    check(run("xdotool", "getwindowname", wid).strip() == TITLE, "the page's title does not change the window title")
    x, y, width, height = geometry(wid)
    bar = height - 900
    print(f"     the menu bar is {bar} pixels high")
    check(width == 1440 and 10 <= bar <= 60, f"the window is the page plus a menu bar (got {width}x{height})")
    left, _, top, _ = frame_extents(wid)
    wa_x, wa_y, wa_w, wa_h = work_area()
    expected = (wa_x + (wa_w - 1440) // 2, wa_y + (wa_h - height) // 2)
    check((x - left, y - top) == expected, f"centred on the work area at {expected} (frame at {(x - left, y - top)})")
    hints = run("xprop", "-id", wid, "WM_NORMAL_HINTS")
    check(f"minimum size: 1024 by {768 + bar}" in hints,
          f"the window manager is told the minimum size 1024x{768 + bar}, the page's 1024x768 plus the bar")
    resized_from = len(requests())
    run("xdotool", "windowsize", wid, "600", "400")
    time.sleep(1)
    _, _, width, height = geometry(wid)
    check(width >= 1024 and height >= 768 + bar, f"cannot be resized below that (got {width}x{height})")
    viewport = last_viewport(resized_from)
    check(viewport is None or viewport[0] >= 1024 and viewport[1] >= 768,
          f"the page never gets less than 1024x768 (got {viewport})")
    check_page_requests(seen_before)
    screenshot("main-window.png")
    run("wmctrl", "-c", TITLE)
status = finish(proc)
ended_by = "SIGINT" if WAYLAND else "closing the main window"
check(status == 0, f"{ended_by} ends the process with status 0 (got {status})")



def stored(since):
    """What the front end found of an earlier start's data, as it reported it."""
    line = wait_for_request(since, lambda r: r.startswith("GET /beacon/stored?"))
    return urllib.parse.parse_qs(line.split("?", 1)[1], keep_blank_values=True) if line else {}


found = stored(seen_before)
check(found.get("local") == ["none"] and found.get("idb") == ["none"], f"the first start finds no data ({found})")

# 2. Ctrl+C and a polite kill go through Quit: clean-up runs, status 0. Each is
# a restart on the same data, which keeps what a browser keeps.
for sig in (signal.SIGTERM,) if WAYLAND else (signal.SIGINT, signal.SIGTERM):
    since = len(requests())
    proc = start(PROGRAM)
    up = wait_for_page(proc, since) if WAYLAND else wait_for_window(proc) is not None
    check(up, f"the window appears again (for {sig.name})")
    sent = wait_for_request(since, lambda r: r.startswith("COOKIE / "))
    check(sent is not None and "quarnel_signin=yes" in sent and "quarnel_session" not in sent,
          f"the restart's first request carries the lasting cookie alone ({sent})")
    found = stored(since)
    cookie = found.get("cookie", [""])[0]
    check("quarnel_signin=yes" in cookie, f"the page sees the lasting cookie ({cookie!r})")
    check(found.get("local") == ["yes"] and found.get("idb") == ["yes"],
          f"local storage and IndexedDB are kept ({found})")
    proc.send_signal(sig)
    status = finish(proc)
    check(status == 0, f"{sig.name} ends the program with status 0 (got {status})")

sys.exit(done())
