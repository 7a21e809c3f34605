#!/usr/bin/env bash
# What the command finds already at a target: an earlier folder medium, an
# earlier image, a temporary of an earlier run. What it removes or replaces
# it proves its own at the moment it acts: a folder by a list it wrote
# itself, an image by its marks and its checksum beside it. What appears
# meanwhile is kept and named, on every run until it is moved. Reading an
# earlier medium, or checking one, tells how far it has come.
# usage: earlier_test.sh LAUNCHER SETUP_PROGRAM
. "$(dirname "$0")/lib.sh"
launcher=$(realpath "${1:?usage: earlier_test.sh LAUNCHER SETUP_PROGRAM}")
program=$(realpath "${2:?usage: earlier_test.sh LAUNCHER SETUP_PROGRAM}")
. "$tests_dir/../../tools/packages.sh"
need_packages procps xorriso
export SOURCE_DATE_EPOCH=1700000000

running() {  # PID: not ended, nor a zombie
  local state=Z
  { read -r _ _ state _ </proc/"$1"/stat; } 2>/dev/null || return 1
  [ "$state" != Z ]
}

small=$work/small
make_setups "$small" "$program"
mkdir -p "$small/Docs/a/b"
echo "guía" >"$small/Docs/guía.txt"
echo "hondo" >"$small/Docs/a/b/hondo.txt"
ref=$work/ref
mkdir -p "$ref"
must "$ref/log" medium "$ref/log" --setups "$small" --out "$ref/medio.iso" --folder "$ref/usb"
small_sums=$(tree_sums "$ref/usb")

# --- Files saved into an earlier folder medium while it is removed -----------------

# An earlier medium of many files, whose removal takes long enough to be
# caught; the user's shell holds its folders open, as a shell sitting in
# them does, and saves files through them once the removal is under way.
many=$work/many
make_setups "$many" "$program"
mkdir -p "$many/Docs/muchos"
(cd "$many/Docs/muchos" && seq 1 10000 | sed 's/^/x/' | xargs touch)
must "$ref/many.log" medium "$ref/many.log" --setups "$many" --folder "$ref/many-usb"
# Whether the earlier medium held open as FD is being removed: files of its
# largest folder are gone. Before the first is removed, the whole earlier
# medium has been judged; what is saved after that is left to the removal.
removing() {  # FD
  local f
  for f in x1 x2500 x5000 x7500 x10000; do
    [ -e "/dev/fd/$1/Docs/muchos/$f" ] || return 0
  done
  return 1
}
# A run of --force over the earlier medium in DIR/usb, stopped once its
# removal is under way, while the user saves files: at the top, a folder
# down, two down, and a file of the medium not removed yet changed. Then
# the run is continued, or killed. Tried again when the removal ran to its
# end before it could be stopped. Says whether it was caught, and the path
# of the changed file.
saved_while_removing() {  # DIR CONT|KILL
  local dir=$1 how=$2 try pid top caught changed
  for try in 1 2 3 4 5; do
    rm -rf "$dir" && mkdir -p "$dir" && cp -a "$ref/many-usb" "$dir/usb"
    exec {top}<"$dir/usb"
    setsid bash "$build" --launcher "$launcher" --setups "$many" --folder "$dir/usb" --force \
      >"$dir/log" 2>"$dir/log.err" {top}<&- &
    pid=$!
    caught=0
    # Swapped with the new medium first; judged, then removed.
    while running "$pid" && [ "$dir/usb" -ef "/dev/fd/$top" ]; do sleep 0.01; done
    while running "$pid"; do
      if removing "$top"; then
        kill -STOP -- "-$pid" 2>/dev/null && caught=1
        break
      fi
    done
    changed=
    if [ $caught = 1 ]; then
      for changed in "/dev/fd/$top"/Docs/muchos/x*; do
        [ -f "$changed" ] && break
      done
      if [ -f "$changed" ] && echo "mía" >"/dev/fd/$top/nota.txt" && echo "mía" >"/dev/fd/$top/Docs/nota.txt" &&
        echo "mía" >"/dev/fd/$top/Docs/muchos/nota.txt" && echo "cambiado" >>"$changed"; then
        changed=Docs/muchos/${changed##*/}
      else
        caught=0
      fi
    fi
    exec {top}<&-
    if [ "$how" = KILL ]; then
      kill -KILL -- "-$pid" 2>/dev/null || true
    else
      kill -CONT -- "-$pid" 2>/dev/null || true
    fi
    local status=0
    wait "$pid" || status=$?
    echo "$status" >"$dir/status"
    while pgrep -g "$pid" >/dev/null; do sleep 0.1; done
    [ $caught = 1 ] && break
  done
  echo "$caught $changed"
}
# Where each file the user saved or changed now is, below DIR, the
# temporary's name shown as TEMPORARY.
where_saved() {  # DIR
  (cd "$1" && grep -rlxE 'mía|cambiado' . || true) |
    sed -E 's|^\./\.usb\.instalar-tmp\.[A-Za-z0-9]{6}|TEMPORARY|; s|^\./||' | LC_ALL=C sort
}
kept=$work/kept
read -r caught changed < <(saved_while_removing "$kept" CONT)
check_eq "files saved while an earlier medium was removed: caught while it was" 1 "$caught"
check_eq "files saved while an earlier medium was removed: status 3" 3 "$(cat "$kept/status")"
for path in nota.txt Docs/nota.txt Docs/muchos/nota.txt "$changed"; do
  check "files saved while an earlier medium was removed: names $path" \
    grep -qxF "medium:   $path" "$kept/log.err"
done
check "files saved while an earlier medium was removed: no blank in what it names" \
  bash -c '! grep -qx "medium: *" "$1"' _ "$kept/log.err"
check_eq "files saved while an earlier medium was removed: the new medium in place" \
  "$(tree_sums "$ref/many-usb")" "$(tree_sums "$kept/usb")"
saved=$(where_saved "$kept")
check_eq "files saved while an earlier medium was removed: each kept in the temporary it names" \
  "$(printf 'TEMPORARY/%s\n' Docs/muchos/nota.txt Docs/nota.txt nota.txt "$changed" | LC_ALL=C sort)" "$saved"
temporary=$(cd "$kept" && ls -d .usb.instalar-tmp.* 2>/dev/null || true)
check "files saved while an earlier medium was removed: the temporary is named" \
  grep -qF "$kept/$temporary" "$kept/log.err"
# Every later run names it again, and never removes it.
for again in 1 2; do
  status=$(status_of medium "$kept/again.log" --setups "$small" --folder "$kept/usb" --force)
  check_eq "a temporary holding kept files, run $again after: the medium is made" 0 "$status"
  check "a temporary holding kept files, run $again after: names it" grep -qF "$kept/$temporary" "$kept/again.log.err"
  check "a temporary holding kept files, run $again after: does not say it removed it" \
    bash -c '! grep -q "removed .*instalar-tmp" "$1"' _ "$kept/again.log.err"
  check_eq "a temporary holding kept files, run $again after: what was saved is still there" "$saved" \
    "$(where_saved "$kept")"
done

# Killed while removing, with a file of the user's saved meanwhile: the
# temporary left holds it, and the next run keeps it.
killed=$work/killed
read -r caught changed < <(saved_while_removing "$killed" KILL)
check_eq "killed while removing with files saved: caught while it was" 1 "$caught"
saved=$(where_saved "$killed")
check "killed while removing with files saved: they are in the temporary" grep -qxF TEMPORARY/nota.txt <<<"$saved"
status=$(status_of medium "$killed/next.log" --setups "$small" --folder "$killed/usb" --force)
check_eq "killed while removing with files saved: the next run makes the medium" 0 "$status"
check_eq "killed while removing with files saved: the next run keeps them" "$saved" "$(where_saved "$killed")"
check "killed while removing with files saved: the next run names the temporary" \
  grep -qF "$killed/.usb.instalar-tmp." "$killed/next.log.err"
check "killed while removing with files saved: the next run does not say it removed it" \
  bash -c '! grep -q "removed .*instalar-tmp" "$1"' _ "$killed/next.log.err"

# --- An earlier folder medium is one whose list this command wrote ----------------

# Lines added to the list by hand name files that are the user's.
# name | arrange, run in the folder | the file of the user's
list_rows=(
  "a line added at the end by sha256sum|echo mía >nota.txt && sha256sum nota.txt >>instalar.sha256|nota.txt"
  "a line added for a file two folders down|echo mía >Docs/a/b/nota.txt && sha256sum Docs/a/b/nota.txt >>instalar.sha256|Docs/a/b/nota.txt"
  "a line put among the others in the medium's order|echo mía >Docs/nota.txt && sed -i \"/  Docs\\/guía.txt\$/a \$(sha256sum Docs/nota.txt)\" instalar.sha256|Docs/nota.txt"
  "a line added and the list's last line taken away|echo mía >nota.txt && sed -i '\$d' instalar.sha256 && sha256sum nota.txt >>instalar.sha256|nota.txt"
  "a list made by sha256sum over every file|echo mía >nota.txt && find . -type f ! -name instalar.sha256 -printf '%P\\n' >../files && xargs sha256sum <../files >instalar.sha256|nota.txt"
)
lists=$work/lists
names_or_holds() {  # LOG PATH: a line of LOG names PATH, or a folder ("DIR/") that holds it
  local named
  while IFS= read -r named; do
    [ "$named" = "$2" ] && return 0
    [[ $named == */ && $2 == "$named"* ]] && return 0
  done < <(sed -n 's/^medium:   //p' "$1")
  return 1
}
for row in "${list_rows[@]}"; do
  IFS='|' read -r name arrange mine <<<"$row"
  rm -rf "$lists" && mkdir -p "$lists" && cp -a "$ref/usb" "$lists/usb"
  (cd "$lists/usb" && eval "$arrange") || check "$name: arranged" false
  check "$name: sha256sum -c still passes" bash -c 'cd "$1" && sha256sum --strict --quiet -c instalar.sha256' _ "$lists/usb"
  before=$(snapshot "$lists/usb")
  status=$(status_of medium "$lists/log" --setups "$small" --folder "$lists/usb" --force)
  check_eq "$name: --force refused (status 2)" 2 "$status"
  check "$name: says the list is not one it wrote" grep -qF "instalar.sha256: not a list this command wrote" "$lists/log.err"
  check "$name: lists $mine, or a folder that holds it" names_or_holds "$lists/log.err" "$mine"
  check_eq "$name: nothing changed" "$before" "$(snapshot "$lists/usb")"
done
# The list in another form sha256sum reads alike is still the one written.
rm -rf "$lists" && mkdir -p "$lists" && cp -a "$ref/usb" "$lists/usb"
sed -i 's/$/\r/' "$lists/usb/instalar.sha256"
status=$(status_of medium "$lists/log" --setups "$small" --folder "$lists/usb" --force)
check_eq "an earlier medium whose list has CR LF line ends: replaced" 0 "$status"
check_eq "an earlier medium whose list has CR LF line ends: the new medium" "$small_sums" "$(tree_sums "$lists/usb")"

# --- An existing image is replaced only when this command wrote it -----------------

# Setups whose medium takes seconds to write and to read.
big=$work/big
make_setups "$big" "$program"
head -c 512M /dev/urandom >"$big/Install/Setup/datos.cab"

images=$work/images
other=$work/other-iso
mkdir -p "$other/Docs" && echo "otro" >"$other/Docs/otro.txt"
sidecar_of() { (cd "$1" && sha256sum "$2" >"$2.sha256"); }
flip() {  # FILE OFFSET
  local byte
  byte=$(od -An -tu1 -j "$2" -N1 "$1" | tr -d ' ')
  printf "\\$(printf '%03o' $((byte ^ 1)))" | dd of="$1" bs=1 seek="$2" conv=notrunc 2>/dev/null
}
# name | arrange, run in the folder (t.iso the image, {R} the reference) | replaced or refused
image_rows=(
  "a text file at the image's name|echo texto >t.iso|refused"
  "a text file with its own checksum beside it|echo texto >t.iso && sidecar_of . t.iso|refused"
  "an image another tool made, with its checksum|xorriso -as mkisofs -quiet -J -R -o t.iso $other 2>/dev/null && sidecar_of . t.iso|refused"
  "an image of this command's changed since its checksum|cp {R}/medio.iso t.iso && sidecar_of . t.iso && flip t.iso 40000|refused"
  "a link at the image's name to an image of this command's|cp {R}/medio.iso m.iso && ln -s m.iso t.iso && sidecar_of . t.iso|refused"
  "a link to a link to an image of this command's|cp {R}/medio.iso m.iso && ln -s m.iso l.iso && ln -s l.iso t.iso && sidecar_of . t.iso|refused"
  "a checksum file of the user's alone at the checksum's name|echo notas >t.iso.sha256|refused"
  "an image of this command's with its checksum|cp {R}/medio.iso t.iso && sidecar_of . t.iso|replaced"
  "an image of this command's without its checksum|cp {R}/medio.iso t.iso|replaced"
  "an image of this command's, its checksum naming it by its absolute path|cp {R}/medio.iso t.iso && sha256sum \"\$PWD/t.iso\" >t.iso.sha256|replaced"
  "the checksum of an image of this command's alone|cp {R}/medio.iso t.iso && sidecar_of . t.iso && rm t.iso|replaced"
)
for row in "${image_rows[@]}"; do
  IFS='|' read -r name arrange expected <<<"$row"
  rm -rf "$images" && mkdir -p "$images"
  (cd "$images" && eval "${arrange//\{R\}/$ref}") || check "$name: arranged" false
  before=$(snapshot "$images")
  status=$(status_of medium "$work/images.log" --setups "$small" --out "$images/t.iso" --force)
  if [ "$expected" = replaced ]; then
    check_eq "$name: --force replaces it" 0 "$status"
    check "$name: the new image" cmp -s "$ref/medio.iso" "$images/t.iso"
  else
    check_eq "$name: --force refused (status 2)" 2 "$status"
    check "$name: says why" grep -qF "replaces only an image this command wrote" "$work/images.log.err"
    check_eq "$name: nothing changed" "$before" "$(snapshot "$images")"
  fi
done

# Proven as it is replaced: an image put in the earlier one's place while
# the run writes the new one (long enough to be caught) is not replaced.
rm -rf "$images" && mkdir -p "$images"
cp "$ref/medio.iso" "$images/t.iso" && sidecar_of "$images" t.iso
bash "$build" --launcher "$launcher" --setups "$big" --out "$images/t.iso" --force >"$work/images.log" 2>&1 &
pid=$!
caught=0
while running "$pid"; do
  if compgen -G "$images/.t.iso.instalar-tmp.*" >/dev/null; then
    kill -STOP "$pid" && caught=1
    break
  fi
done
echo "del usuario" >"$images/nuevo" && mv "$images/nuevo" "$images/t.iso"
kill -CONT "$pid" 2>/dev/null || true
status=0
wait "$pid" || status=$?
check_eq "an image replaced by the user's file while the run works: caught" 1 "$caught"
check "an image replaced by the user's file while the run works: fails" test "$status" -ne 0
check_eq "an image replaced by the user's file while the run works: the user's file kept" "del usuario" \
  "$(cat "$images/t.iso")"

# --- Reading an earlier medium, and checking one, tells how far it has come --------

# The build that has a file of 4 MiB or more open whose path matches the
# glob PATTERN is held stopped for longer than a step may last unseen (not a
# wait for an effect), so that each row holds whatever the machine's speed.
hold_reading() {  # PATTERN PID
  local pid fd target
  while running "$2"; do
    for pid in $(pgrep -u "$(id -u)" -x instalar_medium); do
      for fd in /proc/"$pid"/fd/*; do
        target=$(readlink "$fd" 2>/dev/null) || continue
        # shellcheck disable=SC2053 # a glob on purpose
        if [[ $target == $1 ]] && [ "$(stat -L -c %s "$fd" 2>/dev/null || echo 0)" -ge $((4 << 20)) ]; then
          kill -STOP "$pid" && sleep 1.5 && kill -CONT "$pid"
          return 0
        fi
      done
    done
    sleep 0.01
  done
  return 1
}
# Not a terminal: plain lines of STEP, from one tenth to the next at most.
steps_of_ten() {  # LOG STEP: every run of percents rises by 10 at most and reaches 90
  grep -F "$2: " "$1" | grep -oE '[0-9]+(\.[0-9]+)?%' | cut -d. -f1 | tr -d % | awk '
    { if ($1 >= last) { if ($1 - last > 10) bad = 1 } else if ($1 > 10) bad = 1
      last = $1; if ($1 > top) top = $1; n++ }
    END { exit !(n > 0 && !bad && top >= 90) }'
}
progress=$work/progress
mkdir -p "$progress"
must "$progress/log" medium "$progress/log" --setups "$big" --folder "$progress/usb" --out "$progress/medio.iso"
# name | what is copied for the run ({P} the folder) | arguments ({C} the copy) | the files held | the step
progress_rows=(
  "--force over an earlier folder medium|usb|--launcher $launcher --setups $small --folder {C}/usb --force|{C}/usb/*|Checking the earlier medium"
  "--force over an earlier image|medio.iso medio.iso.sha256|--launcher $launcher --setups $small --out {C}/medio.iso --force|{C}/medio.iso|Checking the earlier image"
  "--check of a folder||--check {P}/usb|{P}/usb/*|Checking the folder"
  "--check of a folder against its setups||--check {P}/usb --setups $big --launcher $launcher|{P}/usb/*|Checking the folder"
)
for row in "${progress_rows[@]}"; do
  IFS='|' read -r name copied arguments pattern step <<<"$row"
  rm -rf "$progress/copy" && mkdir -p "$progress/copy"
  for entry in $copied; do cp -a "$progress/$entry" "$progress/copy/"; done
  arguments=${arguments//\{P\}/$progress}
  arguments=${arguments//\{C\}/$progress/copy}
  pattern=${pattern//\{P\}/$progress}
  # shellcheck disable=SC2086 # paths without spaces
  bash "$build" $arguments >"$progress/row.log" 2>&1 &
  job=$!
  held=0
  hold_reading "${pattern//\{C\}/$progress/copy}" "$job" && held=1
  status=0
  wait "$job" || status=$?
  check_eq "$name: done" 0 "$status"
  check "$name: held while reading" test $held = 1
  check "$name: progress in steps of 10% at most" steps_of_ten "$progress/row.log" "$step"
done
rm -rf "$progress"

finish
