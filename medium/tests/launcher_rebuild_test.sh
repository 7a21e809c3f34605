#!/usr/bin/env bash
# The launcher a medium carries is the one its sources make: without
# --launcher, `medium/build.sh` brings build/windows/instalar.exe up to date
# on every run. In a copy of the sources: a medium, a change to a launcher
# source, another medium, and a run with nothing changed.
# usage: launcher_rebuild_test.sh SETUP_PROGRAM SOURCE_DIR
. "$(dirname "$0")/lib.sh"
program=${1:?usage: launcher_rebuild_test.sh SETUP_PROGRAM SOURCE_DIR}
source_dir=$(cd "${2:?usage: launcher_rebuild_test.sh SETUP_PROGRAM SOURCE_DIR}" && pwd)
export SOURCE_DATE_EPOCH=1700000000

copy=$work/src
mkdir -p "$copy"
(cd "$source_dir" && git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$copy")
built=$copy/build/windows/instalar.exe
make_setups "$work/setups" "$program"

medium() {  # NAME: a folder medium made with the default launcher
  bash "$copy/medium/build.sh" --setups "$work/setups" --folder "$work/$1" >"$work/$1.log" 2>&1 || {
    tail -n 30 "$work/$1.log"
    return 1
  }
}

medium first
check "the first medium carries the launcher the build made" cmp "$built" "$work/first/instalar.exe"
cp "$built" "$work/first-build.exe"

# A change that reaches the program: a string kept in its data.
mark="rebuilt-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
printf '\n// A change made by a test.\nextern const char kRebuiltMark[];\n[[gnu::used]] const char kRebuiltMark[] = "%s";\n' \
  "$mark" >>"$copy/host/win32/main.cpp"
medium second
check "the changed source made another launcher" bash -c "! cmp -s '$work/first-build.exe' '$built'"
check "... which holds the change" grep -q -a -F "$mark" "$built"
check "the next medium carries it" cmp "$built" "$work/second/instalar.exe"
check "it says it built the launcher" grep -q -F "Built the Windows launcher" "$work/second.log"

# Nothing changed: nothing built, nothing said, the same launcher.
before=$(stat -c %.9Y.%i "$built")
medium third
check_eq "with nothing changed, the launcher is not made again" "$before" "$(stat -c %.9Y.%i "$built")"
check "... and nothing is said of it" bash -c "! grep -q -F 'Built the Windows launcher' '$work/third.log'"
check "the third medium carries the same launcher" cmp "$built" "$work/third/instalar.exe"

finish
