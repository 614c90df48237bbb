#!/usr/bin/env bash
# Measures the program side by side with a bare shell around the same web
# engine (bench/floor), and prints one table of medians and their ratios to
# that floor; the figures are also written to build-bench/bench-results.json.
#   tools/bench.sh [ROUNDS] [SOAK_SECONDS] [--invoke-only|--launch-only] [--baseline=PROGRAM]
#   (defaults: 5 rounds, 60 s soak)
# --invoke-only: the invoke round trips alone, quickly; --launch-only: start-up
# and memory alone, with and without a session bus (see bench/run_bench.py).
# --baseline=PROGRAM: a copy of an earlier build's quarnel-engine, measured in
# the same rounds, for a before and after under the same load.
# See bench/README.md for what each figure means.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-5}
soak=${2:-60}
shift $(($# < 2 ? $# : 2))
port=47871
build="build-bench"

# A Release build of its own: the program's front-end URL is a build setting,
# here the bench server's page. The tests are not needed for it.
# The machine is shared with other builds: one build at a time (the lock), at
# most two jobs.
flock /tmp/quarnel-build.lock cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DQUARNEL_BUILD_TESTS=OFF -DQUARNEL_FRONTEND_URL="http://127.0.0.1:$port/bench.html" >/dev/null
flock /tmp/quarnel-build.lock cmake --build "$build" -j 2 --target quarnel-engine bench_floor_shell \
  bench_page_side bench_bridge bench_event_emit bench_url_parse

# Measuring holds the same lock, so that no build run by this script's
# neighbours competes for the cores while the figures are taken. The runner
# serves the bench pages itself (bench/run_bench.py) and needs a display.
flock /tmp/quarnel-build.lock tools/with-display.sh python3 bench/run_bench.py "$build" "$port" "$rounds" "$soak" "$@"
