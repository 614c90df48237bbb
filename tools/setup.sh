#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache
  libgtk-3-dev libwebkit2gtk-4.1-dev
  nlohmann-json3-dev libre2-dev libbrotli-dev libicu-dev libfmt-dev libgumbo-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb openbox xdotool wmctrl x11-utils imagemagick python3 librsvg2-bin
  dbus-x11 at-spi2-core python3-gi gir1.2-atspi-2.0 gir1.2-gtk-3.0
  clang-format libidn-dev linux-perf locales
  clang-16 libclang-rt-16-dev clang-tidy-16
  weston bubblewrap xdg-dbus-proxy hunspell-en-us
  webkit2gtk-driver python3-selenium
  dpkg-dev file desktop-file-utils appstream lintian
)
# Node runs the page-script checks and ESLint. A node that is already there
# (from Debian or elsewhere) is used as it is.
command -v node >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  echo "setup: installing ${missing[*]}" >&2
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

# ESLint for the page scripts, pinned by tools/lint/package-lock.json; test
# tooling only, nothing of it ships.
lint="$(dirname "$0")/lint"
if [ ! -x "$lint/node_modules/.bin/eslint" ] || [ "$lint/package-lock.json" -nt "$lint/node_modules" ]; then
  echo "setup: installing ESLint into tools/lint" >&2
  (cd "$lint" && npm ci --no-audit --no-fund --loglevel=error >&2)
  touch "$lint/node_modules"
fi
