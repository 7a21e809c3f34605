#!/usr/bin/env bash
# --check of an image reads every tree it carries, Joliet for Windows and
# ISO 9660 with Rock Ridge for the others, and passes it only when they
# agree: damage that one tree hides from the other, and folders that loop
# or go absurdly deep or wide, are found, as a file and as a disc (a loop
# device), in bounded time and memory.
# usage: image_check_test.sh LAUNCHER SETUP_PROGRAM
. "$(dirname "$0")/lib.sh"
launcher=$(realpath "${1:?usage: image_check_test.sh LAUNCHER SETUP_PROGRAM}")
program=$(realpath "${2:?usage: image_check_test.sh LAUNCHER SETUP_PROGRAM}")
. "$tests_dir/../../tools/packages.sh"
need_packages python3 util-linux
export SOURCE_DATE_EPOCH=1700000000
edit=$tests_dir/iso_edit.py

# Each setup its own bytes, so that one read for another is told.
setups=$work/setups
make_setups "$setups" "$program"
for folder in "${all_setups[@]}"; do echo "$folder" >>"$setups/Install/$folder/setup.exe"; done
bash "$build" --setups "$setups" --launcher "$launcher" --out "$work/good.iso" >"$work/build.log" 2>&1 || {
  cat "$work/build.log"
  exit 1
}

# A check bounded in time and memory: its status, and what it said in LOG.
checked() {  # LOG TARGET
  local status=0
  (
    ulimit -v $((1024 * 1024))
    timeout 120 bash "$build" --check "$2"
  ) >"$1" 2>&1 || status=$?
  echo "$status"
}

loop_devices=1
if ! probe=$(losetup -f --show -r "$work/good.iso" 2>&1); then
  loop_devices=0
  skip_case loop "--check of a damaged disc" "no loop device here: $probe"
else
  losetup -d "$probe"
fi

# name | how the image is damaged (iso_edit.py's arguments after the image;
# "none" for none) | what the check names
rows=(
  "a good image|none|ok"
  "its Joliet descriptor cleared|clear-joliet|no Joliet tree"
  "a setup's Rock Ridge record leading to another setup's data|repoint rock Install/Orbalix20/setup.exe Install/Quendra20/setup.exe|Install/Orbalix20/setup.exe: .*Rock Ridge"
  "a setup's Joliet record leading to another setup's data|repoint joliet Install/Velsari20/setup.exe Install/Setup/setup.exe|Install/Velsari20/setup.exe: .*Rock Ridge"
  "an autorun.exe outside Joliet|add autorun.exe instalar.exe|autorun.exe: is in the Rock Ridge tree only"
  "a Joliet folder that leads back to the top|loop joliet Install/Orbalix20|Install/Orbalix20/: .* in the Joliet tree \\(a loop\\)"
  "a Rock Ridge folder that leads back to the top|loop rock Install/Quendra20|Install/Quendra20/: .* in the Rock Ridge tree \\(a loop\\)"
  "a Joliet folder that holds its own parent|self joliet Install/Setup|Install/Setup/: .*loop"
  "a Rock Ridge folder that holds its own parent|self rock Install/Setup|Install/Setup/: .*loop"
  "Joliet folders nested 300 deep|deep joliet Install/Velsari20 300|nested more than 128 deep"
  "Rock Ridge folders nested 300 deep|deep rock Install/Velsari20 300|nested more than 128 deep"
  "a Joliet folder of a million and one entries|wide joliet Install/Velsari20 1000001|more than 1000000 entries"
)
for row in "${rows[@]}"; do
  IFS='|' read -r name damage says <<<"$row"
  image=$work/damaged.iso
  cp "$work/good.iso" "$image"
  # shellcheck disable=SC2086 # words without spaces
  [ "$damage" = none ] || python3 "$edit" ${damage%% *} "$image" ${damage#* } >"$work/edit.log" 2>&1 || {
    cat "$work/edit.log"
    exit 1
  }
  targets=("$image")
  loop=""
  if [ $loop_devices = 1 ] && loop=$(losetup -f --show -r "$image"); then targets+=("$loop"); fi
  for target in "${targets[@]}"; do
    as=file
    [ "$target" = "$image" ] || as=disc
    status=$(checked "$work/check.log" "$target")
    if [ "$says" = ok ]; then
      check_eq "$name, as a $as: ok (status 0)" 0 "$status"
    else
      check_eq "$name, as a $as: damaged (status 1)" 1 "$status"
      check "$name, as a $as: says so" grep -Eq -- "$says" "$work/check.log"
    fi
    [ "$status" -le 1 ] || sed 's/^/     /' "$work/check.log" | head -n 5
  done
  [ -z "$loop" ] || losetup -d "$loop"
done

# On a file system that refuses O_DIRECT (ramfs), the check reads past the
# page cache by dropping it instead: a good image and a good folder pass, a
# byte changed in the launcher of each is found.
if unshare --mount --propagation private true 2>/dev/null; then
  ram=$work/ram
  mkdir -p "$ram"
  # Made here: ramfs tells no free room, which the builder refuses.
  bash "$build" --setups "$setups" --launcher "$launcher" --folder "$work/usb" >"$work/build.log" 2>&1 || {
    cat "$work/build.log"
    exit 1
  }
  # shellcheck disable=SC2016 # expanded inside the namespace
  unshare -m bash -c '
    ram=$1 build=$2 folder=$3 launcher=$4 image=$5
    mount -t ramfs ramfs "$ram" || exit 1
    cp "$image" "$ram/medio.iso" && cp -R "$folder" "$ram/usb" || exit 1
    direct=refused
    dd if="$ram/medio.iso" of=/dev/null iflag=direct count=1 2>/dev/null && direct=taken
    echo "$direct" >"$ram/../ram-direct"
    # A byte of the launcher changed where it lies in the image and in the folder.
    flip() {  # FILE: the byte at the launcher'"'"'s 20000th, where its bytes are in FILE
      python3 - "$1" "$launcher" <<"PY"
import sys
data = open(sys.argv[1], "rb").read()
at = data.find(open(sys.argv[2], "rb").read()[20000:20064])
with open(sys.argv[1], "r+b") as f:
    f.seek(at)
    f.write(bytes([data[at] ^ 1]))
PY
    }
    for target in "$ram/medio.iso" "$ram/usb"; do
      status=0 && bash "$build" --check "$target" >"$ram/log" 2>&1 || status=$?
      echo "$status" >>"$ram/../ram-status"
      if [ -d "$target" ]; then flip "$target/instalar.exe"; else flip "$target"; fi
      status=0 && bash "$build" --check "$target" >"$ram/log" 2>&1 || status=$?
      echo "$status $(grep -c "instalar.exe: checksum does not match" "$ram/log")" >>"$ram/../ram-status"
    done
  ' _ "$ram" "$build" "$work/usb" "$launcher" "$work/good.iso"
  check_eq "ramfs: O_DIRECT refused there" refused "$(cat "$work/ram-direct" 2>/dev/null)"
  check_eq "ramfs: a good image, a damaged one, a good folder, a damaged one" \
    "0|1 1|0|1 1" "$(paste -sd '|' "$work/ram-status" 2>/dev/null)"
else
  skip_case mount-namespace "a check where O_DIRECT is refused" "no mount namespace of its own here"
fi

finish
