#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) in build-fuzz and runs each one for
# SECONDS (default 60) on a scratch copy of its checked-in corpus, each target
# on one core, as many at once as there are cores (QUARNEL_FUZZ_JOBS=N).
# Exits non-zero when any target crashed; each crash is reported with the
# path of its reproducer.
#   tools/fuzz.sh [SECONDS] [TARGET...]     e.g. tools/fuzz.sh 300 ipc_request
# Replay a reproducer: build-fuzz/fuzz/quarnel-fuzz-TARGET FILE
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
shift || true
build=build-fuzz
# Kept after the run, unlike the scratch corpora: the reproducers of crashes.
crashes="$PWD/$build/crashes"

# clang 16, not Debian's default clang 14: libstdc++ 12's std::expected needs
# conditionally trivial special members, which clang 14 lacks (see the
# QUARNEL_BUILD_FUZZ block in CMakeLists.txt). The compiler counts at the
# first configure only; the options are set every time. Tests are configured
# (not built here) because the URL differential run builds its probe in the
# same directory.
CC=clang-16 CXX=clang++-16 flock /tmp/quarnel-build.lock cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARNEL_BUILD_FUZZ=ON \
  -DQUARNEL_BUILD_TESTS=ON -DQUARNEL_BUILD_BENCH=OFF >/dev/null
# Other builds on this machine take the same lock: two at once starve both.
flock /tmp/quarnel-build.lock cmake --build "$build" --target quarnel_fuzz -j "$(nproc)"

targets=("$@")
if ((${#targets[@]} == 0)); then
  for corpus in fuzz/corpus/*/; do targets+=("$(basename "$corpus")"); done
fi

# The checked-in corpus stays as it is: a run adds what it finds to a copy.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# One target on one core: as many at once as there are cores
# (QUARNEL_FUZZ_JOBS says otherwise). A crashed target leaves a mark in the
# scratch folder, since each runs in a subshell of its own.
fuzz_target() {
  local target="$1" exe="$build/fuzz/quarnel-fuzz-$1"
  mkdir -p "$scratch/$target" "$crashes/$target"
  cp -r "fuzz/corpus/$target/." "$scratch/$target/"
  local options=(-max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1
    -artifact_prefix="$crashes/$target/")
  # Inputs up to 4 KiB reach every parser's paths; the result scripts need
  # values past the 10 KiB threshold where JSON.parse takes over.
  if [ "$target" = result_script ]; then options+=(-max_len=12288); else options+=(-max_len=4096); fi
  [ -f "fuzz/$target.dict" ] && options+=(-dict="fuzz/$target.dict")
  echo "fuzz: $target for ${seconds}s" >&2
  local log="$crashes/$target/last-run.log"
  if "$exe" "${options[@]}" "$scratch/$target" >"$log" 2>&1; then
    grep -E '^stat::(number_of_executed_units|new_units_added)' "$log" | sed "s/^/fuzz: $target /" >&2 || true
  else
    touch "$scratch/$target.crashed"
    echo "fuzz: $target CRASHED; log $log" >&2
    grep -E '^(==[0-9]+==ERROR|SUMMARY|fuzz invariant broken)' "$log" | head -5 >&2 || true
    sed -n 's/^.*Test unit written to /fuzz: reproducer /p' "$log" >&2
  fi
}

for target in "${targets[@]}"; do
  [ -x "$build/fuzz/quarnel-fuzz-$target" ] || { echo "fuzz: no target $target" >&2; exit 2; }
done
at_once="${QUARNEL_FUZZ_JOBS:-$(nproc)}"
for target in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= at_once)); do wait -n || true; done
  fuzz_target "$target" &
done
wait
failed=()
for target in "${targets[@]}"; do
  [ -e "$scratch/$target.crashed" ] && failed+=("$target")
done

# The URL parser's differential run against a second parser, when present.
if [ -f tools/url-differential/run.sh ]; then
  bash tools/url-differential/run.sh "$build" "$seconds" || failed+=(url-differential)
fi

if ((${#failed[@]})); then
  echo "fuzz: crashes in ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: ${#targets[@]} targets ran ${seconds}s each without a crash" >&2
