#!/usr/bin/env bash
# Installs what is missing, builds the program and runs it. Without a display
# the program runs on a virtual one, and a screenshot of its window is saved.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARNEL_BUILD_TESTS=OFF -DQUARNEL_BUILD_BENCH=OFF >/dev/null
cmake --build build --target quarnel-engine -j "$(nproc)"

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec build/quarnel-engine
fi

shot="$PWD/build/quarnel-pro.png"
echo "No display found: running Quarnel Pro on a virtual display (Xvfb)." >&2
echo "A screenshot of its window will be saved to $shot; press Ctrl+C to quit." >&2
exec tools/with-display.sh bash -c '
  build/quarnel-engine &
  app=$!
  trap "kill -INT $app 2>/dev/null" INT TERM
  for _ in $(seq 150); do
    xdotool search --onlyvisible --name "^Quarnel Pro$" >/dev/null 2>&1 && break
    sleep 0.2
  done
  sleep 3  # let the page draw
  import -window root "'"$shot"'" && echo "Screenshot saved to '"$shot"'" >&2
  wait $app; status=$?
  # wait is interrupted by the trap; wait again for the real exit status.
  wait $app 2>/dev/null; status=${status}
  exit $status'
