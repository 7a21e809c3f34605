#!/usr/bin/env bash
# Reproducible media: the same inputs give the same image, byte for byte,
# whatever the files' own dates and wherever they lie; and two clean builds
# of instalar.exe from the same source in two different folders are the same
# file.
# usage: reproducible_test.sh LAUNCHER SETUP_PROGRAM SOURCE_DIR
. "$(dirname "$0")/lib.sh"
launcher=${1:?usage: reproducible_test.sh LAUNCHER SETUP_PROGRAM SOURCE_DIR}
program=${2:?usage: reproducible_test.sh LAUNCHER SETUP_PROGRAM SOURCE_DIR}
source_dir=$(cd "${3:?usage: reproducible_test.sh LAUNCHER SETUP_PROGRAM SOURCE_DIR}" && pwd)

# Two copies of the same setups, made at different times with different
# dates, in folders of different names.
first=$work/a/setups
make_setups "$first" "$program"
mkdir -p "$first/Docs/Léame" "$first/Redist"
for n in 1 2 3; do echo "parte $n" >"$first/Redist/parte$n.cab"; done
echo "Guía" >"$first/Docs/Léame/Guía.txt"
touch -d '2021-03-04 05:06:07' "$first/Redist/parte2.cab"
second=$work/second-copy/setups
mkdir -p "$(dirname "$second")"
cp -R "$first" "$second"
find "$second" -exec touch -d '2024-11-12 13:14:15' {} +

build_image() {  # SETUPS IMAGE [EPOCH]
  SOURCE_DATE_EPOCH=${3:-1700000000} bash "$build" --setups "$1" --launcher "$launcher" --out "$2" >/dev/null
}
mkdir -p "$work/out"
build_image "$first" "$work/out/one.iso"
build_image "$first" "$work/out/two.iso"
build_image "$second" "$work/out/three.iso"
build_image "$first" "$work/out/later.iso" 1800000000
check "the same inputs give the same image" cmp "$work/out/one.iso" "$work/out/two.iso"
check "copies with other dates in another folder give the same image" cmp "$work/out/one.iso" "$work/out/three.iso"
check_eq "... and the same checksum beside it" "$(cut -d' ' -f1 "$work/out/one.iso.sha256")" \
  "$(cut -d' ' -f1 "$work/out/two.iso.sha256")"
check "the checksum beside an image is its own" bash -c "cd '$work/out' && sha256sum --strict --quiet -c three.iso.sha256"
# The list is made when every other file was hashed: its data comes last.
check_eq "the checksum list is the image's last file" /instalar.sha256 \
  "$(xorriso -no_rc -indev "$work/out/one.iso" -find / -type f -exec report_lba -- 2>/dev/null |
    awk -F' *, *' '/^File data lba:/ { print $2, $5 }' | sort -n | tail -n 1 | sed "s/^[0-9]* '\(.*\)'$/\1/")"
check "another SOURCE_DATE_EPOCH gives another image" bash -c "! cmp -s '$work/out/one.iso' '$work/out/later.iso'"

# Without SOURCE_DATE_EPOCH the newest input's date is used: the same files
# give the same image.
env -u SOURCE_DATE_EPOCH bash "$build" --setups "$first" --launcher "$launcher" --out "$work/out/d1.iso" >/dev/null
sleep 1.1 # a second later, a build that takes the clock would differ
env -u SOURCE_DATE_EPOCH bash "$build" --setups "$first" --launcher "$launcher" --out "$work/out/d2.iso" >/dev/null
check "without SOURCE_DATE_EPOCH, the same files give the same image" cmp "$work/out/d1.iso" "$work/out/d2.iso"
xorriso -osirrox on -indev "$work/out/d1.iso" -extract /Redist "$work/d1" >/dev/null 2>&1
check_eq "... dated by the newest input" "$(find "$first" "$launcher" -printf '%Ts\n' | sort -n | tail -n 1)" \
  "$(stat -c %Y "$work/d1/parte1.cab")"

# instalar.exe from two clean builds of the same source in two folders.
windows_build() {  # FOLDER
  mkdir -p "$1/src"
  (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$1/src")
  cmake -S "$1/src" -B "$1/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$1/src/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=MinSizeRel -DINSTALAR_WARNINGS_AS_ERRORS=ON -DINSTALAR_TESTS=OFF >"$1/build.log" 2>&1 &&
    cmake --build "$1/build" --target instalar >>"$1/build.log" 2>&1 || {
    tail -n 30 "$1/build.log"
    return 1
  }
}
windows_build "$work/a"
windows_build "$work/una-carpeta-muy-distinta"
check "two clean builds in two folders give the same instalar.exe" \
  cmp "$work/a/build/instalar.exe" "$work/una-carpeta-muy-distinta/build/instalar.exe"
check "no build folder in it" bash -c "! grep -q -a -e una-carpeta-muy-distinta -e '$work' '$work/una-carpeta-muy-distinta/build/instalar.exe'"
check "the preset's instalar.exe is the same file" cmp "$launcher" "$work/a/build/instalar.exe"

finish
