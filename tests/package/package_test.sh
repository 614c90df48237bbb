#!/usr/bin/env bash
# Checks the Debian package that tools/package.sh built, as a desktop user
# and the distribution's tools would see it:
#   tests/package/package_test.sh PATH/quarnel-pro_VERSION_ARCH.deb
# - the launcher entry and the AppStream metadata validate (no network);
# - lintian reports no error;
# - the package holds what it should, and its dependencies were computed
#   and resolve here;
# - unpacked into a scratch root, the packaged program started through its
#   launcher entry shows its window, whose class is the entry's
#   StartupWMClass, and closes with status 0.
# Needs a display: run it under tools/with-display.sh.
set -euo pipefail

deb="$(realpath "$1")"
app_id=pro.quarnel.desktop
failures=0
fail() {
  echo "package: FAIL: $*" >&2
  failures=$((failures + 1))
}

root="$(mktemp -d)"
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  rm -rf "$root"
}
trap cleanup EXIT
dpkg-deb -x "$deb" "$root"

desktop_file="$root/usr/share/applications/$app_id.desktop"
desktop-file-validate "$desktop_file" || fail "desktop-file-validate"
appstreamcli validate --no-net --pedantic "$root/usr/share/metainfo/$app_id.metainfo.xml" ||
  fail "appstreamcli validate"
# Errors fail; warnings and notes are printed for the reader.
lintian --fail-on error --tag-display-limit 0 "$deb" || fail "lintian reports errors"

listing="$(dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's#^\./#/#')"
expected=(
  /usr/bin/quarnel-engine
  "/usr/share/applications/$app_id.desktop"
  "/usr/share/metainfo/$app_id.metainfo.xml"
  /usr/share/man/man1/quarnel-engine.1.gz
  /usr/share/doc/quarnel-pro/copyright
  /usr/share/doc/quarnel-pro/changelog.gz
  "/usr/share/icons/hicolor/scalable/apps/$app_id.svg"
)
for size in 16 24 32 48 64 128 256 512; do
  expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png")
done
for path in "${expected[@]}"; do
  grep -qxF "$path" <<<"$listing" || fail "the package has no $path"
done
# Each PNG icon is of the size its folder says.
for icon in "$root"/usr/share/icons/hicolor/*x*/apps/$app_id.png; do
  size="$(basename "$(dirname "$(dirname "$icon")")")"
  actual="$(identify -format '%wx%h' "$icon")"
  [ "$actual" = "$size" ] || fail "icon $icon is $actual"
done
# Nothing else ships: no build or test leftovers.
unexpected="$(grep -v -e '/$' -e '^/usr/share/icons/hicolor/' <<<"$listing" | grep -vxF -f <(printf '%s\n' "${expected[@]}") || true)"
[ -z "$unexpected" ] || fail "unexpected files: $unexpected"

depends="$(dpkg-deb -f "$deb" Depends)"
for library in libwebkit2gtk-4.1-0 libgtk-3-0 libc6; do
  grep -q "$library" <<<"$depends" || fail "Depends lacks $library: $depends"
done
# apt resolves them on this machine (a simulated install: the package's own
# bytes run below from the scratch root, and the machine stays as it was).
apt-get install --simulate "$deb" >/dev/null || fail "apt cannot install the package's dependencies"
file "$root/usr/bin/quarnel-engine" | grep -q stripped || fail "the binary is not stripped"
file "$root/usr/bin/quarnel-engine" | grep -q "not stripped" && fail "the binary is not stripped"

# Start it as the launcher would: the entry's Exec command, found on a PATH
# that has the package's bin folder first. Its front end is the shipped one, which a
# machine without network cannot reach: the window then shows the notice, and
# the window is what this checks.
exec_line="$(sed -n 's/^Exec=//p' "$desktop_file")"
wm_class="$(sed -n 's/^StartupWMClass=//p' "$desktop_file")"
export XDG_DATA_HOME="$root/home/data" XDG_CACHE_HOME="$root/home/cache" XDG_CONFIG_HOME="$root/home/config"
PATH="$root/usr/bin:$PATH" setsid sh -c "exec $exec_line" >"$root/program.log" 2>&1 &
pid=$!
sleep 0.5
[ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$root/usr/bin/quarnel-engine" ] ||
  fail "the launcher's command did not start the packaged binary"
window=""
for _ in $(seq 100); do
  window="$(xdotool search --all --onlyvisible --pid "$pid" --name '^Quarnel Pro$' 2>/dev/null | head -1)" && [ -n "$window" ] && break
  sleep 0.2
done
if [ -z "$window" ]; then
  fail "the packaged program showed no window"
  cat "$root/program.log" >&2
else
  class="$(xprop -id "$window" WM_CLASS)"
  [ "$class" = "WM_CLASS(STRING) = \"$app_id\", \"$wm_class\"" ] || fail "window class $class, launcher says $wm_class"
  [ -n "${QUARNEL_SCREENSHOT_DIR:-}" ] && mkdir -p "$QUARNEL_SCREENSHOT_DIR" &&
    import -window "$window" "$QUARNEL_SCREENSHOT_DIR/packaged-program.png"
  # The close button's request: the window closes and the program ends with 0.
  wmctrl -i -c "$window"
  status=0
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  wait "$pid" || status=$?
  pid=""
  [ "$status" -eq 0 ] || { fail "the packaged program ended with status $status"; cat "$root/program.log" >&2; }
fi

if ((failures)); then
  echo "package: $failures check(s) failed" >&2
  exit 1
fi
echo "package: $(basename "$deb") passed every check"
