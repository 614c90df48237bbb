#!/usr/bin/env bash
# Differential test of the URL parser against Node's built-in URL for a bounded time.
#   tools/url-differential/run.sh BUILD_DIR SECONDS [SEED]
# Builds the url_probe target in BUILD_DIR (an already configured CMake build with
# QUARNEL_BUILD_TESTS on), then compares random inputs for SECONDS seconds. Exits 0
# when every disagreement is listed in known-differences.json, 1 when one is not,
# 2 when the tools are missing or the build fails.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [ $# -lt 2 ]; then
  echo "usage: $0 BUILD_DIR SECONDS [SEED]" >&2
  exit 2
fi
build_dir="$1"
seconds="$2"
seed="${3:-$(( $(date +%s) % 2147483647 ))}"
command -v node >/dev/null || { echo "$0: node is needed" >&2; exit 2; }
[ -f "$build_dir/CMakeCache.txt" ] || { echo "$0: $build_dir is not a configured CMake build" >&2; exit 2; }
# Builds share the machine: take the project's build lock while building (callers
# must not hold it themselves while calling this script).
lock=(); command -v flock >/dev/null && lock=(flock /tmp/quarnel-build.lock)
"${lock[@]}" cmake --build "$build_dir" --target url_probe -j2 >&2 || exit 2
probe="$(find "$build_dir" -type f -name url_probe -perm -u+x | head -n 1)"
[ -n "$probe" ] || { echo "$0: url_probe was not built in $build_dir" >&2; exit 2; }
exec node "$here/differential.js" --probe "$probe" --seconds "$seconds" --seed "$seed" \
  --known "$here/known-differences.json"
