#!/usr/bin/env bash
# Runs a command against a Wayland compositor nobody sees, with
# GDK_BACKEND=wayland and no X display, and stops it afterwards: the Wayland
# counterpart of tools/with-display.sh. The compositor is weston (1920x1080,
# scale 1, drawn in software) in a window of a virtual X server of its own.
# Its headless backend would need no X server, but it has no seat: no
# keyboard or pointer, which every desktop has, and without which GTK and the
# web engine print a warning for each window (noise a test of the program's
# own output cannot tell apart). The command itself sees only Wayland.
#   tools/with-wayland.sh <command> [args...]
set -euo pipefail

started=()
runtime_made=""
cleanup() {
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${started[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ -n "$runtime_made" ]; then rm -rf "$runtime_made"; fi
}
trap cleanup EXIT

# Wayland sockets live in XDG_RUNTIME_DIR, which the compositor and GTK insist
# is the user's own (mode 0700). A run without one gets a fresh one.
if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -d "$XDG_RUNTIME_DIR" ]; then
  runtime_made=$(mktemp -d /tmp/quarnel-runtime.XXXXXX)
  chmod 700 "$runtime_made"
  export XDG_RUNTIME_DIR="$runtime_made"
fi
socket="quarnel-wayland-$$"
log="${QUARNEL_WAYLAND_LOG:-/dev/null}"
# A free X display number, as tools/with-display.sh picks one.
for n in $(seq 121 150); do
  [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || { display=":$n"; break; }
done
setsid Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
started+=($!)
for _ in $(seq 100); do DISPLAY="$display" xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
# --debug lets weston-screenshooter take screenshots; --idle-time=0 keeps the
# output from blanking during a long test; no weston.ini of the tester's.
DISPLAY="$display" setsid weston --backend=x11-backend.so --socket="$socket" --width=1920 --height=1080 \
  --use-pixman --idle-time=0 --no-config --debug --log="$log" >/dev/null 2>&1 &
started+=($!)
for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/$socket" ] && break; sleep 0.1; done
if [ ! -S "$XDG_RUNTIME_DIR/$socket" ]; then
  echo "with-wayland.sh: weston did not start (log: $log)" >&2
  exit 1
fi
export WAYLAND_DISPLAY="$socket" GDK_BACKEND=wayland
# Nothing may reach an X display by accident and pass for a Wayland run.
unset DISPLAY

# A session bus, started beside the command as in tools/with-display.sh.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && command -v dbus-launch >/dev/null; then
  eval "$(setsid dbus-launch --sh-syntax)"
  started+=("$DBUS_SESSION_BUS_PID")
fi
export WEBKIT_DISABLE_DMABUF_RENDERER=1
"$@"
