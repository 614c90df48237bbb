#!/usr/bin/env bash
# Builds the Debian package of the shipped program (its own front-end URL,
# an optimised build with Debian's hardening flags) in build-package and
# prints the package's path:
#   tools/package.sh       -> build-package/package/quarnel-pro_<version>_<arch>.deb
# Install it with: sudo apt install ./build-package/package/quarnel-pro_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-package
bash tools/setup.sh
# dpkg-buildflags maps this checkout's path to "." in what the compiler
# writes (-ffile-prefix-map=<checkout>=.); the output is then the same from
# any checkout, so the compiler cache may leave that option out of its key
# and serve a clone at another path too (with CCACHE_BASEDIR, which the test
# command sets).
export CCACHE_IGNOREOPTIONS='-ffile-prefix-map=*'
# The compiler and linker flags every Debian package is built with
# (stack protector, fortified functions, read-only relocations, PIE).
CFLAGS="$(dpkg-buildflags --get CFLAGS)" CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARNEL_BUILD_TESTS=OFF \
  -DQUARNEL_BUILD_BENCH=OFF -DQUARNEL_FRONTEND_URL="https://app.quarnel.pro/" >/dev/null
# Other builds on this machine take the same lock: two at once starve both.
flock /tmp/quarnel-build.lock cmake --build "$build" -j "$(nproc)"
rm -rf "$build/package"
(cd "$build" && cpack -G DEB >/dev/null)
ls "$PWD/$build"/package/quarnel-pro_*.deb
