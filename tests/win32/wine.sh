#!/usr/bin/env bash
# Runs a Windows test program under Wine, on an X display of its own with a
# window manager (without one, Wine stalls whenever a window closes).
# usage: wine.sh PREFIX PROGRAM [ARGUMENT...]
# PREFIX is a throw-away Wine prefix, made on first use and shared by the
# tests, which therefore run one at a time (ctest RESOURCE_LOCK).
set -euo pipefail
prefix=$1
shift
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$prefix.run}
mkdir -p "$XDG_RUNTIME_DIR"

pids=()
cleanup() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  kill "${pids[@]}" 2>/dev/null || true
}
trap cleanup EXIT

# An X server on the first free display, and openbox on it.
exec 8< <(Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null & echo "pid $!")
read -r _ xvfb_pid <&8
pids+=("$xvfb_pid")
read -r display <&8
export DISPLAY=:$display
openbox >/dev/null 2>&1 &
pids+=("$!")
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done

if [ ! -f "$prefix/.ready" ]; then
  mkdir -p "$prefix"
  wine wineboot -i >/dev/null 2>&1
  wineserver -w
  # A crash ends the program instead of opening a dialog that waits forever.
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
  wineserver -w
  touch "$prefix/.ready"
fi
if [ -n "${INSTALAR_LOGPIXELS:-}" ]; then
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$INSTALAR_LOGPIXELS" /f >/dev/null 2>&1
else
  wine reg delete 'HKCU\Control Panel\Desktop' /v LogPixels /f >/dev/null 2>&1 || true
fi

wine "$@"
