#!/usr/bin/env python3
"""The shipped program driven by the engine's own WebDriver server.

Usage: webdriver_test.py PROGRAM FRONTEND_URL [DRIVER]

What QA does: WebKitWebDriver starts the program as its browser, the program
answers the session with its main webview, and a Selenium client reads the
title, finds and clicks an element, runs scripts and takes a screenshot. The
program lets itself be driven only with BRIDGE_WEBVIEW_AUTOMATION=true; without
it, the session is refused.

Needs a display with a window manager and the fixture server on FRONTEND_URL
(tools/run-tests.sh provides both), and Debian's webkit2gtk-driver and
python3-selenium.
"""
import os
import signal
import socket
import subprocess
import sys
import time

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402
from selenium import webdriver  # noqa: E402
from selenium.common.exceptions import TimeoutException, WebDriverException  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402
from selenium.webdriver.webkitgtk.options import Options  # noqa: E402

from desktop import HOME, SHOTS, check, done  # noqa: E402

PROGRAM, FRONTEND = sys.argv[1], sys.argv[2]
DRIVER = sys.argv[3] if len(sys.argv) > 3 else "/usr/bin/WebKitWebDriver"
# What the program tells the driver about itself (its package's name and
# version); a client that asks for a browserName or browserVersion must match.
NAME, VERSION = "quarnel-engine", "3.8"  # the engine drops a micro version of 0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_driver(automation):
    """WebKitWebDriver on a port of its own; the program inherits its environment."""
    env = dict(os.environ)
    env.pop("BRIDGE_WEBVIEW_AUTOMATION", None)
    # With the engine's older (non-DMA-BUF) renderer, which the test scripts
    # pick for virtual displays, a screenshot after a navigation waits for a
    # presentation update that never comes (WebKitGTK 2.50); the driver's
    # screenshots need the default renderer, which draws fine on Xvfb.
    env.pop("WEBKIT_DISABLE_DMABUF_RENDERER", None)
    if automation:
        env["BRIDGE_WEBVIEW_AUTOMATION"] = "true"
    for name in ("XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"):
        env[name] = os.path.join(HOME, name.lower())
    port = free_port()
    proc = subprocess.Popen([DRIVER, f"--port={port}", "--host=127.0.0.1"], env=env)
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port), 1).close()
            break
        except OSError:
            time.sleep(0.1)
    return proc, f"http://127.0.0.1:{port}"


def running_programs():
    """The pids of the program under test that are still running."""
    pids = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")
            with open(f"/proc/{pid}/stat") as f:
                zombie = f.read().rsplit(")", 1)[1].split()[0] == "Z"
        except OSError:
            continue
        if argv[0] == PROGRAM.encode() and not zombie:
            pids.append(int(pid))
    return pids


def wait_until_gone(timeout=30):
    deadline = time.time() + timeout
    while running_programs() and time.time() < deadline:
        time.sleep(0.2)
    return not running_programs()


def stop(proc):
    proc.terminate()
    try:
        proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def options():
    o = Options()
    o.binary_location = PROGRAM
    o.add_argument("--ignored")  # the program reads no argument; the driver adds --automation too
    o.set_capability("browserName", NAME)
    return o


def pixel(png, x, y):
    loader = GdkPixbuf.PixbufLoader.new_with_type("png")
    loader.write(png)
    loader.close()
    image = loader.get_pixbuf()
    offset = y * image.get_rowstride() + x * image.get_n_channels()
    data = image.get_pixels()
    return image.get_width(), image.get_height(), tuple(data[offset:offset + 3])


# 1. With the variable: a whole session against the fixture front end.
driver_proc, url = start_driver(automation=True)
browser = None
try:
    browser = webdriver.Remote(command_executor=url, options=options())
    caps = browser.capabilities
    check((caps.get("browserName"), caps.get("browserVersion")) == (NAME, VERSION),
          f"the session names the program {NAME} {VERSION} (got {caps.get('browserName')} "
          f"{caps.get('browserVersion')})")
    # The session starts on the main webview as it is: the front end, loading
    # or loaded, with the bridge the program gives it.
    WebDriverWait(browser, 30).until(lambda b: b.execute_script("return document.readyState") == "complete")
    check(browser.current_url == FRONTEND, f"the session drives the main webview on the front end ({browser.current_url})")
    check(browser.title == "Fixture front end", f"the client reads the page's title ({browser.title!r})")
    check(browser.execute_script("return typeof window.ipc") == "object",
          "the driven webview is the program's own, with the bridge")
    check(browser.execute_script("return arguments[0] * arguments[1]", 6, 7) == 42,
          "a script runs with arguments and its result comes back")
    check(browser.execute_async_script("const done = arguments[0]; setTimeout(() => done(location.pathname), 0)")
          == "/", "an asynchronous script answers through its callback")
    check(browser.find_element(By.ID, "status").text == "ipc: object, frozen: true",
          "an element is found and its text read")

    browser.get(FRONTEND + "webdriver.html")
    check(browser.title == "WebDriver fixture", "the client navigates the webview to another page")
    browser.find_element(By.ID, "press").click()
    said = browser.find_element(By.ID, "said").text
    check(said == "pressed 1 (trusted: true)", f"a click arrives as real input, once ({said!r})")

    # The engine's screenshot is the last frame it presented, which can still
    # be the page before the navigation for a moment: wait for the new one.
    def swatch_shown(b):
        png = b.get_screenshot_as_png()
        return png if pixel(png, 100, 50)[2] == (255, 0, 128) else False
    try:
        png = WebDriverWait(browser, 30).until(swatch_shown)
    except TimeoutException:
        png = browser.get_screenshot_as_png()
    if SHOTS:
        os.makedirs(SHOTS, exist_ok=True)
        with open(os.path.join(SHOTS, "webdriver.png"), "wb") as f:
            f.write(png)
    width, height, colour = pixel(png, 100, 50)
    check((width, height) == (1440, 900), f"the screenshot is the page's viewport, 1440x900 (got {width}x{height})")
    check(colour == (255, 0, 128), f"the screenshot shows the page's own pixels (got {colour})")
except WebDriverException as e:
    check(False, f"the session works end to end ({e.msg})")
finally:
    if browser:
        try:
            browser.quit()
        except WebDriverException:
            # The driver closes the program's window first; the program then
            # ends, and the driver's own follow-up finds no window to close.
            pass
    check(wait_until_gone(), "the program ends when the client quits the session")
    stop(driver_proc)

# 2. Without the variable the program does not let itself be driven: the
# session is refused, and the client is told so instead of waiting forever.
driver_proc, url = start_driver(automation=False)
try:
    refused = False
    try:
        webdriver.Remote(command_executor=url, options=options()).quit()
    except WebDriverException as e:
        refused = True
        print(f"     refused: {e.msg}")
    check(refused, "without BRIDGE_WEBVIEW_AUTOMATION=true no session is made")
finally:
    stop(driver_proc)
    # The driver started the program before it found it would not be driven.
    left = running_programs()
    if left:
        print(f"     the refused program was left running by the driver; ending {left}")
        for pid in left:
            os.kill(pid, signal.SIGTERM)
    wait_until_gone()

sys.exit(done())
