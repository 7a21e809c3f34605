#!/usr/bin/env bash
# Runs a Windows test program under Wine, on an X display of its own with a
# window manager (without one, Wine stalls whenever a window closes).
# usage: wine.sh PREFIX PROGRAM [ARGUMENT...]
# PREFIX is a throw-away Wine prefix, made on first use and shared by the
# tests, which therefore run one at a time (ctest RESOURCE_LOCK).
set -euo pipefail
prefix=$1
shift
export WINEPREFIX=$prefix
. "$(dirname "$0")/../../tools/x11.sh"
tell_failures

pids=()
cleanup() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  kill "${pids[@]}" 2>/dev/null || true
}
trap cleanup EXIT

start_display "$prefix.run" 1280x1024x24 >&2
# Keys held on the X server repeat, as on a keyboard; the end-to-end tests
# hold keys there with xdotool, which they find through INSTALAR_XDOTOOL.
xset r on
xset r rate 200 30
xset q | grep -q 'auto repeat:  on' || { echo "the X server does not repeat held keys" >&2; exit 1; }
INSTALAR_XDOTOOL=$(command -v xdotool)
export INSTALAR_XDOTOOL
make_wine_prefix
if [ -n "${INSTALAR_LOGPIXELS:-}" ]; then
  wine_step wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$INSTALAR_LOGPIXELS" /f
else
  wine reg delete 'HKCU\Control Panel\Desktop' /v LogPixels /f >/dev/null 2>&1 || true
fi
# Wine 10 reads the screen's DPI once, when a session (the wineserver and
# its desktop) starts, and the command above started one before the value
# changed: the program waits for it to end and starts one that reads it.
wineserver -w

wine "$@"
