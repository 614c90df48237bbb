#!/usr/bin/env bash
# Checks that C++ files follow .clang-format (clang-format from Debian,
# installed by tools/setup.sh). With a git revision, only the files changed
# since it are checked; without one, every tracked C++ file.
#   tools/check-format.sh [REVISION]
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -gt 0 ]; then
  mapfile -t files < <(git diff --name-only --diff-filter=d "$1" -- '*.cpp' '*.hpp')
else
  mapfile -t files < <(git ls-files '*.cpp' '*.hpp')
fi
((${#files[@]})) || exit 0
clang-format --dry-run --Werror "${files[@]}"
