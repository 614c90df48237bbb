#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the unit
# tests, then the integration tests on a virtual display against the fixture
# server on 127.0.0.1. The build's front-end URL points at that server.
set -euo pipefail
cd "$(dirname "$0")/.."

port=47831
build=build-tests
bash tools/setup.sh
# Clones at any path share the compiler cache: paths are hashed from here on.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
# Style first: it takes seconds and says what to fix before a long build.
bash tools/check-format.sh
bash tools/lint-scripts.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUARNEL_FRONTEND_URL="http://127.0.0.1:$port/" >/dev/null
cmake --build "$build" -j "$(nproc)"

ctest --test-dir "$build" -L unit -j "$(nproc)" --output-on-failure

# Every fuzz target for a few seconds on its corpus (clang 16, build-fuzz,
# see tools/fuzz.sh), then the unit tests once more in that same build, under
# AddressSanitizer and UndefinedBehaviorSanitizer: every byte a page sends is
# parsed in this process, and memory faults pass the tests' own checks unseen.
# One sanitizer build serves both. Only the unit test programs are built
# there: under LeakSanitizer the web engine's libraries (WebKitGTK,
# JavaScriptCore, fontconfig) report leaks of their own, so the integration
# tests run from $build alone.
bash tools/fuzz.sh 10
sanitized=build-fuzz
mapfile -t unit_programs < <(ninja -C "$sanitized" -t targets all |
  sed -n 's#^tests/\([a-z]*\)/\([A-Za-z0-9_]*\): CXX_EXECUTABLE_LINKER.*#\1 \2#p' | awk '$1 != "integration" { print $2 }')
# The capability-file test runs the build's own capability tool as well.
cmake --build "$sanitized" -j "$(nproc)" --target "${unit_programs[@]}" quarnel-capabilities
ctest --test-dir "$sanitized" -L unit -j "$(nproc)" --output-on-failure

# The web engine's caches and data go to a folder of the run's own, never the
# tester's: no page cached by an earlier run can stand in for a request.
test_home="$PWD/$build/test-home"
user_cache="${XDG_CACHE_HOME:-$HOME/.cache}"
rm -rf "$test_home"
export XDG_CACHE_HOME="$test_home/cache" XDG_DATA_HOME="$test_home/data" XDG_CONFIG_HOME="$test_home/config"
# Made now, not by whichever program first needs one: the accessibility bus,
# started on the session bus by the first program that asks, puts its socket
# under the cache folder and gives up when that folder is not there yet.
mkdir -p "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"

export QUARNEL_FIXTURE_URL="http://127.0.0.1:$port/"
# A second origin for cross-origin frames: the same pages on the next port.
export QUARNEL_FIXTURE_OTHER_URL="http://127.0.0.1:$((port + 1))/"
export QUARNEL_FIXTURE_LOG="$PWD/$build/fixture-requests.log"
export QUARNEL_SCREENSHOT_DIR="$PWD/$build/screenshots"
# The same pages over https with a certificate made for this run, which only
# the tests trust (the shipped program's TLS checks are the engine's own).
export QUARNEL_FIXTURE_HTTPS_URL="https://127.0.0.1:$((port + 2))/"
export QUARNEL_FIXTURE_CERT="$PWD/$build/fixture-cert.pem"
python3 tools/fixture_server.py "$port,$((port + 1))" tests/integration/fixtures "$QUARNEL_FIXTURE_LOG" \
  "$((port + 2))" "$QUARNEL_FIXTURE_CERT" &
server=$!
trap 'kill $server 2>/dev/null || true; wait $server 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1)" 2>/dev/null && break
  sleep 0.1
done

# The Debian package of the shipped program (tools/package.sh, its own
# optimised build) is built meanwhile, and clang-tidy looks at src/
# (tools/check-tidy.py, against this build's compile database), both at the
# lowest priority: the integration tests mostly wait on windows and pages,
# and they come first when they need the processor. Each in a session of its
# own, so that an early end stops its compilers too. clang-tidy remembers
# what passed in the user's cache, not the tests' scratch folder.
nice -n 19 setsid bash tools/package.sh >"$build/package.log" 2>&1 &
packaging=$!
XDG_CACHE_HOME="$user_cache" nice -n 19 setsid python3 tools/check-tidy.py "$build" >"$build/tidy.log" 2>&1 &
tidy=$!
trap 'kill $server 2>/dev/null || true; kill -- -$packaging -$tidy 2>/dev/null || true; wait 2>/dev/null || true' EXIT

# The window manager's own complaints are kept beside the test results.
export QUARNEL_WM_LOG="$PWD/$build/window-manager.log"
# The test of a session bus that has gone runs on a display of its own: the
# program then runs without a bus variable, and a bus started for it on
# demand brings an accessibility bus that would stand in for the display's
# own for every program after it.
alone='Confinement.WithoutAReachableSessionBus'
tools/with-display.sh ctest --test-dir "$build" -L integration -E "$alone" --output-on-failure
tools/with-display.sh ctest --test-dir "$build" -R "$alone" --output-on-failure

# The same integration tests again on Wayland, against a weston nobody sees
# (tools/with-wayland.sh): those that need X skip themselves and say why. Then
# the window at scale 2 once, on an X screen of its own (GDK_SCALE=2, 3840x2160).
tools/with-wayland.sh ctest --test-dir "$build" -L integration --output-on-failure
QUARNEL_SCREEN=3840x2160 GDK_SCALE=2 tools/with-display.sh \
  ctest --test-dir "$build" -R '^HiDpi\.' --output-on-failure

wait $tidy || { cat "$build/tidy.log" >&2; exit 1; }

# The package, checked as the distribution's tools and a desktop user see it,
# and started from a scratch folder on a virtual display.
wait $packaging || { cat "$build/package.log" >&2; exit 1; }
deb="$(tail -1 "$build/package.log")"
tools/with-display.sh bash tests/package/package_test.sh "$deb"
