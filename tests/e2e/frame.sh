#!/usr/bin/env bash
# End-to-end test of the launcher window's frame under a window manager that
# draws a frame as the window's hints ask, as users' desktops do (metacity,
# set to show minimize, maximize and close where a window allows them): the
# manager offers close and neither minimize nor maximize, draws a title bar,
# and leaves the window as it is when asked to maximize it. A plain window
# on the same display shows that the manager offers and does both where a
# window allows them.
#
# Usage: frame.sh linux LAUNCHER
#        frame.sh windows INSTALAR.EXE WINEPREFIX
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../tools/x11.sh"

usage="usage: frame.sh linux LAUNCHER | frame.sh windows INSTALAR.EXE WINEPREFIX"
variant=${1:?$usage}
launcher_binary=${2:?$usage}
[ "$variant" = windows ] && export WINEPREFIX=${3:?$usage}

# The launcher must pick neither its platform nor its style from us, and
# its title with "ó" must be matched as UTF-8.
unset QT_QPA_PLATFORM QT_STYLE_OVERRIDE
export LC_ALL=C.UTF-8

work=$(mktemp -d)
medium="$work/Medio"
pids=()
cleanup() {
  local i pid
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  [ "$variant" = windows ] && { wineserver -k 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL ($variant): $*" >&2
  [ -s "$work/launcher.out" ] && { echo "The launcher's output:" >&2; tail -n 40 "$work/launcher.out" >&2; }
  exit 1
}

find_window() {  # TITLE-REGEX; prints the id of the first visible match
  local ids
  ids=$(wait_for xdotool search --onlyvisible --name "$1" 2>/dev/null) || return 1
  echo "${ids%%$'\n'*}"
}

# What the manager publishes on a window it manages.
property() { xprop -id "$1" "$2" 2>/dev/null | grep -v 'not found'; }
allowed_actions() { property "$1" _NET_WM_ALLOWED_ACTIONS; }
state() { property "$1" _NET_WM_STATE || true; }
offers() { allowed_actions "$1" | grep -q "_NET_WM_ACTION_$2\b"; }
in_state() { state "$1" | grep -q "_NET_WM_STATE_$2\b"; }
title_bar_height() { property "$1" _NET_FRAME_EXTENTS | sed -n 's/.* = [0-9]*, [0-9]*, \([0-9]*\), [0-9]*$/\1/p'; }
size() { xwininfo -id "$1" | sed -n 's/^ *Width: \([0-9]*\)$/\1/p; s/^ *Height: \([0-9]*\)$/\1/p' | paste -sd x; }

# Asks the manager to maximize WINDOW, then to keep it above others. The
# manager handles requests in order, so once the window is above, the
# maximize request has been handled too: prints "maximized" or "not".
ask_to_maximize() {  # WINDOW
  wmctrl -i -r "$1" -b add,maximized_vert,maximized_horz
  wmctrl -i -r "$1" -b add,above
  wait_for in_state "$1" ABOVE || fail "the manager did not handle a request on window $1"
  if in_state "$1" MAXIMIZED_VERT || in_state "$1" MAXIMIZED_HORZ; then echo maximized; else echo not; fi
}

start_display "$work" 1024x768x24 metacity || fail "Xvfb or metacity did not start"

# The plain window first: the manager offers both, and maximizes it.
xmessage -name frame-check "a plain window" >/dev/null 2>&1 &
pids+=($!)
plain=$(find_window '^frame-check$') || fail "the plain window did not show"
wait_for allowed_actions "$plain" >/dev/null || fail "no allowed actions on the plain window"
for action in CLOSE MINIMIZE MAXIMIZE_HORZ MAXIMIZE_VERT; do
  offers "$plain" "$action" || fail "the manager does not offer $action on a plain window: $(allowed_actions "$plain")"
done
[ "$(ask_to_maximize "$plain")" = maximized ] || fail "the manager did not maximize the plain window"

mkdir -p "$medium"
if [ "$variant" = windows ]; then
  make_wine_prefix
  cp "$launcher_binary" "$medium/instalar.exe"
  wine "$medium/instalar.exe" >"$work/launcher.out" 2>&1 &
else
  cp "$launcher_binary" "$medium/instalar"
  "$medium/instalar" >"$work/launcher.out" 2>&1 &
fi
pids+=($!)
window=$(find_window '^Instalación$') || fail "no window titled \"Instalación\" appeared"
wait_for allowed_actions "$window" >/dev/null || fail "no allowed actions on the launcher window"

offers "$window" CLOSE || fail "the manager offers no close: $(allowed_actions "$window")"
for action in MINIMIZE MAXIMIZE_HORZ MAXIMIZE_VERT; do
  ! offers "$window" "$action" || fail "the manager offers $action: $(allowed_actions "$window")"
done
[ "$(title_bar_height "$window")" -gt 0 ] || fail "no title bar: $(property "$window" _NET_FRAME_EXTENTS)"

before=$(size "$window")
[ "$(ask_to_maximize "$window")" = not ] || fail "the manager maximized the launcher window"
[ "$(size "$window")" = "$before" ] || fail "the window's size changed from $before to $(size "$window")"
echo "PASS ($variant)"
