#!/usr/bin/env bash
# Takes the two pictures the README shows, docs/instalar-linux.png and
# docs/instalar-windows.png, with tools/run.sh on a virtual display. Only on
# Debian 12: Debian 13's Wine 10 draws the bold entries with a stand-in
# Tahoma Bold of its own, thinner than the one Windows has, and the Windows
# picture would show that.
set -euo pipefail
cd "$(dirname "$0")/.."
release=$(cut -d. -f1 /etc/debian_version 2>/dev/null || true)
if [ "$release" != 12 ]; then
  echo "pictures.sh: the pictures are taken on Debian 12, whose Wine draws Tahoma Bold as Windows does;" >&2
  echo "this is ${release:+Debian $release}${release:-not Debian}." >&2
  exit 2
fi
unset DISPLAY
bash tools/run.sh --picture docs/instalar-linux.png
bash tools/run.sh --windows --picture docs/instalar-windows.png
