#!/usr/bin/env bash
# Lints the page scripts (every .js file the program embeds) and the test
# pages' helpers with ESLint, installed by tools/setup.sh into tools/lint.
set -euo pipefail
cd "$(dirname "$0")/.."
eslint=tools/lint/node_modules/.bin/eslint
[ -x "$eslint" ] || { echo "lint-scripts.sh: ESLint is missing; run tools/setup.sh" >&2; exit 1; }
mapfile -t files < <(git ls-files '*.js')
"$eslint" --config tools/lint/eslint.config.mjs --max-warnings 0 "${files[@]}"
