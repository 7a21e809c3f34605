#!/usr/bin/env bash
# Builds a distribution medium: a CD/DVD image or a folder for a USB stick,
# holding instalar.exe, an autorun.inf and the publisher's setups.
#
#   bash medium/build.sh --setups DIR [--out FILE.iso] [--folder DIR] [options]
#   bash medium/build.sh --check TARGET [--setups DIR [--launcher FILE] [--label LABEL]]
#   bash medium/build.sh --help     (the options in short; docs/medium.md
#                                    is the full reference)
#   bash medium/build.sh --version
#
# The work is done by a program of this repository (medium/src, built with
# the `medium` CMake preset into build/medium on first use, and again when
# its sources change); this script installs what that needs, brings the
# default launcher (build/windows/instalar.exe) up to date when no
# --launcher is given, and hands the arguments over as they are.
#
# Environment: INSTALAR_SIGN_PASSWORD (the certificate's password, when no
# --password-file is given), SOURCE_DATE_EPOCH (every date on the medium),
# TMPDIR (where the signed launcher is made, without a name).
set -euo pipefail
unset CDPATH
export LC_ALL=C.UTF-8
repository=$(cd -P -- "$(dirname -- "$0")/.." && pwd -P)

# The packages or the program could not be had: not damage (1) nor a
# refusal (2), a failure (3).
fail() {
  printf 'medium: %s\n' "$@" >&2
  exit 3
}

# What the arguments ask for, as far as the packages and the launcher go;
# the program itself checks them. A value may begin with "-".
sign=0 token=0 launcher_given=0 help=0
arguments=("$@")
for ((i = 0; i < ${#arguments[@]}; i++)); do
  case ${arguments[i]} in
    --sign)
      sign=1 && i=$((i + 1))
      [[ ${arguments[i]:-} != pkcs11:* ]] || token=1
      ;;
    --sign-command) sign=1 && i=$((i + 1)) ;;
    --launcher) launcher_given=1 && i=$((i + 1)) ;;
    --check) launcher_given=1 && i=$((i + 1)) ;;
    --setups | --out | --folder | --label | --password-file | --timestamp | --ca | --certificate | --pkcs11-module) i=$((i + 1)) ;;
    -h | --help | --version) help=1 ;;
  esac
done

. "$repository/tools/packages.sh"
# osslsigncode always: every program on a medium, or on one checked, is
# judged by it; the system's roots with it.
packages=(libisofs-dev libssl-dev libxxhash-dev pkg-config cmake ninja-build g++ libgtest-dev osslsigncode ca-certificates)
[ $sign = 0 ] || packages+=(openssl)
# A key on a token: libp11's engine, and p11-kit's proxy for the modules
# registered with it.
[ $token = 0 ] || packages+=(libengine-pkcs11-openssl p11-kit-modules)
# The default launcher's windows preset: the cross compiler, ImageMagick
# for its artwork (assets/predecode.sh), GoogleTest's sources for the
# preset's configure.
[ $launcher_given = 1 ] || [ $help = 1 ] || packages+=(g++-mingw-w64-x86-64-posix mingw-w64-tools imagemagick googletest)
need_packages "${packages[@]}" || exit 3

# Rebuilt by ninja when a source is newer than the program.
# One build at a time: tests may start several commands at once.
tool=$repository/build/medium/medium/instalar_medium
(
  cd -- "$repository"
  mkdir -p build
  exec 9>build/medium.lock
  flock 9
  [ -f build/medium/build.ninja ] || cmake --preset medium >build/medium.log 2>&1 || { cat build/medium.log >&2 && exit 1; }
  # ninja itself (the preset's generator): when nothing changed it answers
  # in milliseconds, where cmake --build first starts cmake.
  ninja -C build/medium instalar_medium >build/medium.log 2>&1 || { cat build/medium.log >&2 && exit 1; }
) || fail "the medium builder did not build (see above)"

default_launcher=()
if [ $launcher_given = 0 ] && [ $help = 0 ]; then
  # Brought up to date on every run, so that a medium never carries a
  # launcher older than its sources; ninja answers at once when nothing
  # changed. One build at a time, as for the builder.
  launcher=$repository/build/windows/instalar.exe
  (
    cd -- "$repository"
    exec 9>build/windows.lock
    flock 9
    [ -f build/windows/build.ninja ] || cmake --preset windows >build/windows-launcher.log 2>&1 ||
      { cat build/windows-launcher.log >&2 && exit 1; }
    ninja -C build/windows instalar >build/windows-launcher.log 2>&1 || { cat build/windows-launcher.log >&2 && exit 1; }
    grep -q '^ninja: no work to do' build/windows-launcher.log || echo "Built the Windows launcher: $launcher"
  ) || fail "the Windows launcher did not build (see above)"
  default_launcher=(--launcher "$launcher")
fi

# Before the arguments, so that a missing value is still told as missing.
exec "$tool" "${default_launcher[@]}" "$@"
