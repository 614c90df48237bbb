#!/usr/bin/env bash
# Checks the layering the README describes: each layer of src/ includes only
# itself and the layers before it in this order, and only the GTK backend
# (src/window/platform/gtk/) includes toolkit, engine or GLib headers.
#   support < context < bridge < window < app < groups < main.cpp
set -euo pipefail
cd "$(dirname "$0")/.."

layers=(support context bridge window app groups)
rank() {
  local i
  for i in "${!layers[@]}"; do [ "${layers[$i]}" = "$1" ] && { echo "$i"; return; }; done
  echo 99
}

status=0
while IFS= read -r file; do
  layer=${file#src/}
  layer=${layer%%/*}
  case $file in src/main.cpp) continue ;; esac
  own=$(rank "$layer")
  while IFS=: read -r line target; do
    used=${target%%/*}
    # An include without a folder is the file's own neighbour.
    [ "$used" = "$target" ] && continue
    if [ "$(rank "$used")" -gt "$own" ]; then
      echo "$file:$line: the $layer layer includes $target, from a layer above it" >&2
      status=1
    fi
    if [[ $target == window/platform/gtk/* && $file != src/window/platform/gtk/* ]]; then
      echo "$file:$line: only the GTK backend includes $target" >&2
      status=1
    fi
  done < <(grep -n '^#include "' "$file" | sed 's/^\([0-9]*\):#include "\([^"]*\)".*/\1:\2/' || true)
  case $file in src/window/platform/gtk/*) continue ;; esac
  if toolkit=$(grep -nE '^#include <(gtk|gdk|webkit2?|jsc|JavaScriptCore|glib|gio|gobject|libsoup)[/.-]' "$file"); then
    echo "$file: toolkit, engine or GLib headers outside src/window/platform/gtk/: ${toolkit//$'\n'/, }" >&2
    status=1
  fi
done < <(git ls-files 'src/*.cpp' 'src/*.hpp')
exit $status
