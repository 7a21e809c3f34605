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

finish
