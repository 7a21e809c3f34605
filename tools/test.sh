#!/usr/bin/env bash
# Builds the launcher and runs every test: the plain build, then the same
# tests under AddressSanitizer and UndefinedBehaviorSanitizer. The window
# tests run on Qt's offscreen platform; the end-to-end tests start their
# own X servers (Xvfb with openbox).
# On a fresh Debian machine, run as root, it installs what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/packages.sh

need_packages cmake ninja-build g++ libgtest-dev libgmock-dev qt6-base-dev fonts-wine \
  xvfb xauth openbox xdotool wmctrl

for preset in linux asan; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
