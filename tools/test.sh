#!/usr/bin/env bash
# Builds both launchers and runs every test: the Linux build, the same tests
# under AddressSanitizer and UndefinedBehaviorSanitizer, and the Windows
# build cross-compiled with mingw-w64 and tested under Wine. The Qt window
# tests run on Qt's offscreen platform; the end-to-end and Wine tests start
# their own X servers (Xvfb with openbox, with metacity for the frame's cases,
# and weston on one for Wayland);
# the Wine prefix is made in
# build/windows.
# On a fresh Debian machine, run as root, it installs what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/packages.sh

need_packages clang-format cmake ninja-build g++ libgtest-dev libgmock-dev googletest qt6-base-dev libfontconfig-dev imagemagick fonts-wine \
  xvfb xauth x11-utils x11-xserver-utils openbox metacity xdotool wmctrl \
  g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64
# The medium builder (libisofs, OpenSSL's libcrypto, libxxhash) and its tests: makensis for the CD test's
# installers, strace, a FAT and an ext4 file system; SoftHSM2 as a signing token, made with OpenSC's pkcs11-tool;
# wixl (msitools) for an MSI; libfaketime for a time-stamp server of years ago.
need_packages libisofs-dev libssl-dev libxxhash-dev pkg-config xorriso perl osslsigncode openssl git nsis strace procps python3 dosfstools e2fsprogs \
  softhsm2 opensc libengine-pkcs11-openssl p11-kit-modules wixl faketime
# The medium's USB sticks, in a guest of Debian's own kernel: the kernel
# and qemu, and what the guest's initramfs is made of.
need_packages linux-image-amd64 qemu-system-x86 busybox-static cpio kmod xz-utils exfatprogs ntfs-3g exfat-fuse
# The screen reader's view over AT-SPI, on a session bus of its own.
need_packages dbus-daemon at-spi2-core python3-pyatspi
# The Linux launcher on Wayland: weston, and Qt's Wayland platform.
need_packages weston qt6-wayland

echo "== format"
bash tools/format.sh --check

# Every relative link and anchor in the Markdown files, as the forge shows them.
echo "== links"
python3 tools/check_links.py

# Each program and library built alone from a clean folder, far above the
# cores' parallelism: one that uses a generated file without depending on
# the rule that makes it fails here every time, on any machine.
echo "== alone"
bash tools/build_alone.sh medium linux windows

# The medium builder first, as publishers build it (no Qt): the Windows
# preset's medium tests run it. Its unit tests run in the linux and asan
# presets, which build it too.
echo "== medium"
cmake --preset medium >/dev/null
cmake --build --preset medium

for preset in linux asan windows; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
