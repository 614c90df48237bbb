#!/usr/bin/env python3
"""The shipped program as a process, checked from outside.

Usage: shipped_program_test.py PROGRAM FRONTEND_URL

Needs a display with a window manager and the fixture server serving
FRONTEND_URL (tools/run-tests.sh provides both; the server's request log is
$QUARNEL_FIXTURE_LOG). Checks what a user sees: the title, the inner size, the
centring on the work area, the minimum size, the page request, and the exit
status when the window is closed or the program is told to stop.
"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

PROGRAM, FRONTEND = sys.argv[1], sys.argv[2]
LOG = os.environ.get("QUARNEL_FIXTURE_LOG", "")
SHOTS = os.environ.get("QUARNEL_SCREENSHOT_DIR", "")
TITLE = "Quarnel Pro"
failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


def run(*args):
    return subprocess.run(args, capture_output=True, text=True, timeout=30).stdout


def wait_for_window(proc, timeout=45):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if proc.poll() is not None:
            return None
        ids = run("xdotool", "search", "--onlyvisible", "--name", f"^{TITLE}$").split()
        if ids:
            return ids[0]
        time.sleep(0.2)
    return None


def geometry(wid):
    info = run("xwininfo", "-id", wid)
    value = lambda key: int(re.search(rf"{key}:\s+(-?\d+)", info).group(1))
    return value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height")


def frame_extents(wid):
    out = run("xprop", "-id", wid, "_NET_FRAME_EXTENTS")
    numbers = [int(n) for n in re.findall(r"\d+", out.split("=")[-1])] if "=" in out else []
    return numbers if len(numbers) == 4 else [0, 0, 0, 0]


def work_area():
    numbers = [int(n) for n in re.findall(r"\d+", run("xprop", "-root", "_NET_WORKAREA").split("=")[-1])]
    return numbers[:4]


def requests():
    if not LOG or not os.path.exists(LOG):
        return []
    with open(LOG, encoding="utf-8") as log:
        return log.read().splitlines()


# The web engine keeps its caches and data under the XDG folders; a fresh set
# per run keeps an earlier cached page from hiding whether the program asked
# the server, and keeps the tester's own folders untouched.
HOME = tempfile.mkdtemp(prefix="quarnel-shipped-")


def start(*extra):
    env = dict(os.environ)
    env.pop("BRIDGE_WEBVIEW_AUTOMATION", None)
    for name in ("XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"):
        env[name] = os.path.join(HOME, name.lower())
    return subprocess.Popen([PROGRAM, *extra], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def finish(proc, timeout=30):
    try:
        return proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        return None


# 1. Start, look, close with the window manager's close (the close button's path).
seen_before = len(requests())
proc = start("--unknown-option", "extra")  # arguments are not read
wid = wait_for_window(proc)
check(wid is not None, "the main window appears, titled exactly 'Quarnel Pro'")
if wid:
    time.sleep(2)  # the page loads; its own title must not replace the window's
    check(run("xdotool", "getwindowname", wid).strip() == TITLE, "the page's title does not change the window title")
    x, y, width, height = geometry(wid)
    check((width, height) == (1440, 900), f"inner size is 1440x900 (got {width}x{height})")
    left, _, top, _ = frame_extents(wid)
    wa_x, wa_y, wa_w, wa_h = work_area()
    expected = (wa_x + (wa_w - 1440) // 2, wa_y + (wa_h - 900) // 2)
    check((x - left, y - top) == expected, f"centred on the work area at {expected} (frame at {(x - left, y - top)})")
    hints = run("xprop", "-id", wid, "WM_NORMAL_HINTS")
    check("minimum size: 1024 by 768" in hints, "the window manager is told the minimum size 1024x768")
    run("xdotool", "windowsize", wid, "600", "400")
    time.sleep(1)
    _, _, width, height = geometry(wid)
    check(width >= 1024 and height >= 768, f"cannot be resized below 1024x768 (got {width}x{height})")
    page_requests = requests()[seen_before:]
    check("GET /" in page_requests, f"the server saw GET / (saw {page_requests})")
    check(all(not r.startswith("GET /index.html") for r in page_requests), "nothing is appended to the front-end URL")
    if SHOTS:
        os.makedirs(SHOTS, exist_ok=True)
        run("import", "-window", "root", os.path.join(SHOTS, "main-window.png"))
    run("wmctrl", "-c", TITLE)
status = finish(proc)
check(status == 0, f"closing the main window ends the process with status 0 (got {status})")

# 2. Ctrl+C and a polite kill go through Quit: clean-up runs, status 0.
for sig in (signal.SIGINT, signal.SIGTERM):
    proc = start()
    wid = wait_for_window(proc)
    check(wid is not None, f"the window appears again (for {sig.name})")
    proc.send_signal(sig)
    status = finish(proc)
    check(status == 0, f"{sig.name} ends the program with status 0 (got {status})")

print(f"{len(failures)} failed" if failures else "all checks passed")
sys.exit(1 if failures else 0)
