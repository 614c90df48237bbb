#!/usr/bin/env bash
# Runs a command on a virtual X display with a small window manager, so that
# windows get real frames, focus and placement, and stops both afterwards.
# A display that is already there ($DISPLAY set and answering) is used as is,
# unless QUARNEL_SCREEN asks for a screen size (WxH, 1920x1080 otherwise): then
# a virtual display of that size is started in any case.
# QUARNEL_WM_LOG=FILE keeps the window manager's complaints in FILE.
#   [QUARNEL_SCREEN=3840x2160] tools/with-display.sh <command> [args...]
set -euo pipefail

started=()
cleanup() {
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${started[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

if [ -n "${QUARNEL_SCREEN:-}" ] || [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  # Pick a free display number; a stale lock from a crashed run is skipped.
  for n in $(seq 90 120); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || { display=":$n"; break; }
  done
  # Each helper runs in a session of its own, so Ctrl+C meant for the command
  # does not take the display away from under it.
  setsid Xvfb "$display" -screen 0 "${QUARNEL_SCREEN:-1920x1080}x24" -nolisten tcp >/dev/null 2>&1 &
  started+=($!)
  export DISPLAY="$display"
  for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  # The window manager is up once it has published the work area (windows
  # are centred on it; a window made before it would be centred on the whole
  # screen) and says it activates windows (the tests' input tools ask before
  # they raise one). Now and then a window manager started right after the
  # server never comes up; another one is started then, after a wait long
  # enough for a slow start on a busy machine.
  wm_up() {
    xprop -root _NET_WORKAREA 2>/dev/null | grep -q '= [0-9]' &&
      xprop -root _NET_SUPPORTED 2>/dev/null | grep -q '_NET_ACTIVE_WINDOW'
  }
  for _ in 1 2 3; do
    setsid openbox --sm-disable >/dev/null 2>>"${QUARNEL_WM_LOG:-/dev/null}" &
    started+=($!)
    for _ in $(seq 100); do wm_up && break; sleep 0.1; done
    wm_up && break
  done
  wm_up || echo "with-display.sh: the window manager did not start on $display" >&2
fi

# A session bus keeps the web engine's helper processes quiet and fast. It is
# started beside the command, not around it, so that Ctrl+C reaches the
# command itself and its own exit status is what this script returns.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && command -v dbus-launch >/dev/null; then
  eval "$(setsid dbus-launch --sh-syntax)"
  started+=("$DBUS_SESSION_BUS_PID")
fi
# Some GPU/X setups show a blank webview with the DMA-BUF renderer; a virtual
# display has no GPU anyway.
export WEBKIT_DISABLE_DMABUF_RENDERER=1
"$@"
