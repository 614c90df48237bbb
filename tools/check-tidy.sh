#!/usr/bin/env bash
# clang-tidy (Debian's clang-tidy-16) with the bugprone and performance checks
# of .clang-tidy on every C++ source under src/, against a build's compile
# database; any finding fails.
#   tools/check-tidy.sh [BUILD_DIR]      (default: build-tests)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-tests}
[ -f "$build/compile_commands.json" ] || { echo "check-tidy.sh: no compile database in $build" >&2; exit 1; }
# The database holds GCC's flags. clang 16 spells the standard c++2b, and
# libstdc++ 12 offers std::expected only when told that clang's concepts are
# complete (as the clang build does, see CMakeLists.txt).
extra=(--extra-arg=-std=c++2b --extra-arg=-Wno-builtin-macro-redefined
  --extra-arg=-U__cpp_concepts --extra-arg=-D__cpp_concepts=202002L)
# Each batch's status is made 0 or 1, so that xargs goes on with the rest
# after a finding (it stops at once when a command ends with 255).
git ls-files 'src/*.cpp' |
  xargs -P "$(nproc)" -n 4 sh -c 'clang-tidy-16 "$@" 2>/dev/null || exit 1' check-tidy \
    -p "$build" --quiet "${extra[@]}" ||
  { echo "check-tidy.sh: clang-tidy found the faults above" >&2; exit 1; }
