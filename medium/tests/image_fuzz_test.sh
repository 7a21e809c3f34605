#!/usr/bin/env bash
# The image reader against corrupted descriptors, path tables and folders:
# seeded mutations of a small good image, each checked within a time and a
# memory bound. Every check ends, with a status the docs give (0 ok, 1
# damaged, 2 refused), and one that passes an image found ok by its
# readers' own rules reads back, in each tree, as the good image's files.
# usage: image_fuzz_test.sh LAUNCHER SETUP_PROGRAM [MUTATIONS]
. "$(dirname "$0")/lib.sh"
launcher=$(realpath "${1:?usage: image_fuzz_test.sh LAUNCHER SETUP_PROGRAM [MUTATIONS]}")
program=$(realpath "${2:?usage: image_fuzz_test.sh LAUNCHER SETUP_PROGRAM [MUTATIONS]}")
mutations=${3:-300}
. "$tests_dir/../../tools/packages.sh"
need_packages python3 xorriso
export SOURCE_DATE_EPOCH=1700000000
edit=$tests_dir/iso_edit.py

setups=$work/setups
make_setups "$setups" "$program" Orbalix20 Setup
mkdir -p "$setups/Docs/Vacía"
echo "Guía" >"$setups/Docs/Léame.txt"
bash "$build" --setups "$setups" --launcher "$launcher" --allow-missing --out "$work/good.iso" >"$work/build.log" 2>&1 || {
  cat "$work/build.log"
  exit 1
}
# Every file of each tree, as xorriso extracts it: Joliet, Rock Ridge.
trees() {  # IMAGE
  local mode
  for mode in norock nojoliet; do
    rm -rf "$work/x" && mkdir "$work/x"
    timeout 60 xorriso -no_rc -abort_on FAILURE -osirrox on -read_fs "$mode" -indev "$1" -extract / "$work/x" \
      >/dev/null 2>&1 || return 1
    chmod -R u+rwX "$work/x"
    echo "$mode"
    tree_sums "$work/x"
  done
}
good=$(trees "$work/good.iso")

ended=0 passed=0 hung=() crashed=() wrong=()
for ((seed = 1; seed <= mutations; seed++)); do
  python3 "$edit" fuzz "$work/good.iso" "$work/m.iso" "$seed"
  status=0
  (
    ulimit -v $((1024 * 1024))
    exec timeout 20 bash "$build" --check "$work/m.iso"
  ) >"$work/m.log" 2>&1 || status=$?
  case $status in
    0)
      passed=$((passed + 1))
      # Ok only when each tree gives the good image's files.
      [ "$(trees "$work/m.iso" 2>/dev/null)" = "$good" ] || wrong+=("$seed")
      ;;
    1 | 2) ;;
    124) hung+=("$seed") ;;
    *) crashed+=("$seed:$status") ;;
  esac
  ended=$((ended + 1))
done
echo "$ended mutations checked, $passed found ok"
check_eq "every check ended within 20 s" "" "${hung[*]}"
check_eq "every check ended with status 0, 1 or 2 (seed:status)" "" "${crashed[*]}"
check_eq "no image passed whose trees do not give the good files" "" "${wrong[*]}"
check "some mutations were found ok, some damaged" test "$passed" -gt 0 -a "$passed" -lt "$ended"

finish
