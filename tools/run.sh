#!/usr/bin/env bash
# Installs what is missing, builds the program and runs it. Without a display
# the program runs on a virtual one, and a screenshot of its window is saved.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARNEL_BUILD_TESTS=OFF -DQUARNEL_BUILD_BENCH=OFF >/dev/null
cmake --build build --target quarnel-engine -j "$(nproc)"

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec build/quarnel-engine
fi

shot="$PWD/build/quarnel-pro.png"
echo "No display found: running Quarnel Pro on a virtual display (Xvfb)." >&2
echo "A screenshot of its window will be saved to $shot; press Ctrl+C to quit." >&2
# The program runs in the foreground, so Ctrl+C reaches it and it ends through
# its Quit path; a helper in the background takes the screenshot.
export QUARNEL_SHOT="$shot"
exec tools/with-display.sh bash -c '
  (
    for _ in $(seq 150); do
      xdotool search --onlyvisible --name "^Quarnel Pro$" >/dev/null 2>&1 && break
      sleep 0.2
    done
    sleep 3  # let the page draw
    import -window root "$QUARNEL_SHOT" && echo "Screenshot saved to $QUARNEL_SHOT" >&2
  ) &
  exec build/quarnel-engine'
