#!/usr/bin/env bash
# Builds the launcher and runs it from a demo medium (build/demo/Medio) whose
# four setups are the demo setup program.
#   run.sh [--windows] [--picture FILE]
#     --windows        the Windows launcher, under Wine (build/demo/MedioWindows)
#     --picture FILE   where the picture goes, without a display
#
# With a display, the launcher opens there. Without one, it runs on a
# virtual X server: "Velsari" is chosen with the pointer, and a picture of
# the launcher window, Velsari highlighted, is saved to
# build/demo/instalar-linux.png (build/demo/instalar-windows.png), or to
# FILE; tools/pictures.sh makes the two in docs/ with it. On a fresh Debian
# machine, run as root, it installs what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
. tools/packages.sh
. tools/x11.sh

variant=linux
picture=
while [ $# -gt 0 ]; do
  case $1 in
    --windows) variant=windows ;;
    --picture) picture=${2:?run.sh: --picture needs a file} && shift ;;
    *) echo "usage: run.sh [--windows] [--picture FILE]" >&2 && exit 2 ;;
  esac
  shift
done
[ -z "$picture" ] || picture=$(realpath -m "$picture")

# The linux preset configures the medium builder too: libisofs, libcrypto, pkg-config.
packages=(cmake ninja-build g++ qt6-base-dev libfontconfig-dev imagemagick libgtest-dev libgmock-dev googletest fonts-wine
  libisofs-dev libssl-dev pkg-config)
[ $variant = windows ] && packages+=(g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64)
[ -n "${DISPLAY:-}" ] || packages+=(xvfb metacity xdotool x11-utils imagemagick)
need_packages "${packages[@]}"

cmake --preset $variant >/dev/null
cmake --build --preset $variant --target instalar demo_setup

if [ $variant = windows ]; then
  medium=build/demo/MedioWindows
  launcher_file=instalar.exe
  setup_file=build/windows/demo_setup.exe
  # A Wine prefix of the demo's own, made on first use.
  export WINEPREFIX=$root/build/demo/wineprefix
  prepare() { make_wine_prefix; }
  start_launcher() { wine "$medium/instalar.exe"; }
else
  medium=build/demo/Medio
  launcher_file=instalar
  setup_file=build/linux/demo_setup
  prepare() { :; }
  start_launcher() { "$medium/instalar"; }
fi
rm -rf "$medium"
mkdir -p "$medium"
cp "build/$variant/$launcher_file" "$medium/$launcher_file"
for folder in Orbalix20 Quendra20 Velsari20 Setup; do
  mkdir -p "$medium/Install/$folder"
  cp "$setup_file" "$medium/Install/$folder/setup.exe"
done

if [ -n "${DISPLAY:-}" ]; then
  prepare
  start_launcher
  exit
fi

# No display: a virtual one, the demo, the picture.
export LC_ALL=C.UTF-8  # window titles with "ó" are matched as UTF-8
work=$(mktemp -d)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  [ $variant = windows ] && { wineserver -k 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT

# Prints the id of the first shown window whose title matches; fails if none.
find_window() {
  local ids
  ids=$(xdotool search --onlyvisible --name "$1" 2>/dev/null) || return 1
  echo "${ids%%$'\n'*}"
}

unset QT_QPA_PLATFORM
# Metacity draws the frame as the window asks, as users' desktops do: a
# title and a close button.
start_display "$work" 1024x768x24 metacity

prepare
start_launcher >"$work/launcher.log" 2>&1 &
pids+=($!)
# A first start can be slow on a fresh or busy machine: a minute while the
# launcher lives. When it fails, what the launcher said.
launcher_said() {
  echo "$1. The launcher said:" >&2
  sed 's/^/  /' "$work/launcher.log" >&2
  exit 1
}
launcher=$(wait_while_alive "${pids[-1]}" 60 find_window '^Instalación$') ||
  launcher_said "Its window did not appear ($(kill -0 "${pids[-1]}" 2>/dev/null && echo "in a minute" || echo "it ended"))"

# Entry 2, "Velsari": over its text, which highlights it, then a click.
xdotool mousemove --window "$launcher" 140 189
xdotool click 1
setup=$(wait_for find_window '^Instalación de Velsari$') || launcher_said "Velsari's setup did not open after the click"
[ $variant = linux ] && pids+=("$(xdotool getwindowpid "$setup")")  # its own session: not ours to wait for

# The setup took the focus; the launcher comes back to the front, its
# pointer still over "Velsari".
timeout 15 xdotool windowactivate --sync "$launcher"
sleep 0.5  # the frame repaints as active; nothing to poll for that
[ -n "$picture" ] || picture=$root/build/demo/instalar-$variant.png
mkdir -p "$(dirname "$picture")"
import -silent -frame -window "$launcher" "$picture"
echo "$picture"
