"""What the tests of the shipped program share: starting and ending it, and
reading what a user sees through the window manager and the fixture server.

Needs a display with a window manager and the fixture server (tools/run-tests.sh
provides both; the server's request log is $QUARNEL_FIXTURE_LOG). Under a
Wayland compositor (tools/with-wayland.sh) the windows cannot be looked at or
driven from outside: what needs X is skipped there, saying why.
"""
import atexit
import os
import re
import shutil
import subprocess
import tempfile
import time

LOG = os.environ.get("QUARNEL_FIXTURE_LOG", "")
SHOTS = os.environ.get("QUARNEL_SCREENSHOT_DIR", "")
TITLE = "Quarnel Pro"
WAYLAND = os.environ.get("GDK_BACKEND", "").startswith("wayland")
# What ctest counts as a skipped test (SKIP_RETURN_CODE in CMakeLists.txt).
SKIPPED = 77
failures = []

# The web engine keeps its caches and data under the XDG folders; a fresh set
# per run keeps an earlier cached page from hiding whether the program asked
# the server, and keeps the tester's own folders untouched.
HOME = tempfile.mkdtemp(prefix="quarnel-shipped-")
atexit.register(shutil.rmtree, HOME, ignore_errors=True)


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)
    return condition


def skip(what, why):
    print(f"skip {what}: {why}", flush=True)


def done():
    print(f"{len(failures)} failed" if failures else "all checks passed")
    return 1 if failures else 0


def run(*args):
    return subprocess.run(args, capture_output=True, text=True, timeout=30).stdout


def start(program, *extra):
    env = dict(os.environ)
    env.pop("BRIDGE_WEBVIEW_AUTOMATION", None)
    for name in ("XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"):
        env[name] = os.path.join(HOME, name.lower())
    return subprocess.Popen([program, *extra], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def finish(proc, timeout=30):
    try:
        return proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        return None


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


def wait_for_page(proc, since, timeout=45):
    """Whether the front end reported its viewport after index `since` of the
    request log: the page is up, seen from the page's side (on Wayland the
    only side there is to see)."""
    deadline = time.time() + timeout
    while time.time() < deadline and proc.poll() is None:
        if any(r.startswith("GET /beacon/viewport?") for r in requests()[since:]):
            return True
        time.sleep(0.2)
    return False


def geometry(wid):
    """The client area: position on the screen and size."""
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


def wait_for_request(since, predicate, timeout=10):
    """The first request after index `since` of the log that satisfies
    `predicate`, or None."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        for line in requests()[since:]:
            if predicate(line):
                return line
        time.sleep(0.1)
    return None


def last_viewport(since, timeout=10, settle=0.5):
    """The page's latest reported viewport (width, height) after index
    `since`, once no new report came for `settle` seconds."""
    pattern = re.compile(r"GET /beacon/viewport\?(\d+)x(\d+)")
    deadline = time.time() + timeout
    seen, seen_at = None, time.time()
    while time.time() < deadline:
        found = [m for m in map(pattern.match, requests()[since:]) if m]
        latest = (int(found[-1].group(1)), int(found[-1].group(2))) if found else None
        if latest != seen:
            seen, seen_at = latest, time.time()
        elif seen and time.time() - seen_at >= settle:
            return seen
        time.sleep(0.1)
    return seen


def screenshot(name):
    if not SHOTS:
        return
    os.makedirs(SHOTS, exist_ok=True)
    if not WAYLAND:
        run("import", "-window", "root", os.path.join(SHOTS, name))
        return
    # weston's screenshooter (allowed by tools/with-wayland.sh) writes a
    # dated file into the current folder.
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run(["weston-screenshooter"], cwd=folder, capture_output=True, timeout=30)
        for taken in os.listdir(folder):
            shutil.move(os.path.join(folder, taken), os.path.join(SHOTS, name))
