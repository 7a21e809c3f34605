#!/usr/bin/env bash
# The medium command never harms the publisher's files and makes only media
# that Windows reads as built: outputs that are, hold or lie in its inputs
# (after symbolic links), results interrupted by a signal or a full disk,
# temporary files in a folder others can write to, linked setups, names
# Joliet cannot hold, a USB stick's root, images that depend on nothing but
# their content, bad input, --check and progress.
# Runs as root: mount namespaces, tmpfs and loop mounts.
# usage: safety_test.sh LAUNCHER SETUP_PROGRAM
. "$(dirname "$0")/lib.sh"
launcher=$(realpath "${1:?usage: safety_test.sh LAUNCHER SETUP_PROGRAM}")
program=$(realpath "${2:?usage: safety_test.sh LAUNCHER SETUP_PROGRAM}")
. "$tests_dir/../../tools/packages.sh"
need_packages strace procps python3 dosfstools
export SOURCE_DATE_EPOCH=1700000000
# Sections that mount a file system of their own are skipped where that is
# not allowed.
namespaces=0
unshare --mount --propagation private true 2>/dev/null && namespaces=1

fresh() {  # DIR: the four setups
  rm -rf "$1"
  make_setups "$1" "$program"
}

# --- Outputs that are, hold or lie in the inputs ----------------------------------

# Variables a shell builder might use for itself: whatever they name is no
# business of the command's.
for name in old work partial tmp; do
  dir=$work/env
  rm -rf "$dir" && mkdir -p "$dir/victim" "$dir/out" && echo "del editor" >"$dir/victim/carta.txt"
  fresh "$dir/setups"
  before=$(snapshot "$dir/victim")
  new=$(status_of run "$dir/log" env "$name=$dir/victim" bash "$build" --launcher "$launcher" \
    --setups "$dir/setups" --folder "$dir/out/usb")
  again=$(status_of run "$dir/log" env "$name=$dir/victim" bash "$build" --launcher "$launcher" \
    --setups "$dir/setups" --folder "$dir/out/usb" --force)
  check_eq "$name=FOLDER in the environment: a new folder and a replaced one are made" "0 0" "$new $again"
  check_eq "$name=FOLDER in the environment: that folder is left alone" "$before" "$(snapshot "$dir/victim")"
done

# R: the publisher's folder. pub/Setups are the setups, beside them a file
# of the publisher's, a launcher and the signing keys; dl and enlace are
# links into the setups.
R=$work/inputs
keys=$work/keys
make_certificates "$keys"
other_setups=$work/other-setups
fresh "$other_setups"
arrange_inputs() {
  rm -rf "$R"
  make_setups "$R/pub/Setups" "$program"
  mkdir -p "$R/pub/Setups/Docs" "$R/pub/keys" "$R/pub/clave" "$R/out"
  echo "manual" >"$R/pub/Setups/Docs/manual.iso"
  echo "del editor" >"$R/pub/otro.txt"
  cp "$launcher" "$R/pub/instalar.exe"
  cp "$launcher" "$R/pub/instalar.iso"
  cp "$keys/signer.pfx" "$R/pub/keys/"
  cp "$keys/password" "$R/pub/clave/"
  ln -s pub/Setups/Docs "$R/dl"
  ln -s pub/Setups "$R/enlace"
  # Links in the setups that lead out of them: to a file, to a link to a
  # file two levels down, to a folder.
  echo "manual" >"$R/pub/manual.iso"
  mkdir -p "$R/pub/enlaces" "$R/lejos/a" "$R/pub/docs"
  echo "guía" >"$R/lejos/a/guia.iso"
  echo "léeme" >"$R/pub/docs/leeme.txt"
  ln -s ../../manual.iso "$R/pub/Setups/Install/manual.iso"
  ln -s ../../enlaces/guia.iso "$R/pub/Setups/Install/guia.iso"
  ln -s ../../lejos/a/guia.iso "$R/pub/enlaces/guia.iso"
  ln -s ../../docs "$R/pub/Setups/Docs/extra"
}
# name | arguments ({R} the publisher's folder, {O} other setups, {L} the launcher, {K} the keys) | the output named
input_rows=(
  "a folder holding the setups|--setups {R}/pub/Setups --launcher {L} --folder {R}/pub --force|pub"
  "a folder two above the setups|--setups {R}/pub/Setups --launcher {L} --folder {R} --force|inputs"
  "a folder holding the launcher|--setups {O} --launcher {R}/pub/instalar.exe --folder {R}/pub --force|pub"
  "an image over the launcher|--setups {O} --launcher {R}/pub/instalar.iso --out {R}/pub/instalar.iso --force|instalar.iso"
  "a folder holding the certificate|--setups {O} --launcher {L} --sign {R}/pub/keys/signer.pfx --password-file {K}/password --ca {K}/ca.pem --folder {R}/pub/keys --force|keys"
  "a folder holding the password file|--setups {O} --launcher {L} --sign {K}/signer.pfx --password-file {R}/pub/clave/password --ca {K}/ca.pem --folder {R}/pub/clave --force|clave"
  "an image through a link over a setups file|--setups {R}/pub/Setups --launcher {L} --out {R}/dl/manual.iso --force|manual.iso"
  "a new image through a link into the setups|--setups {R}/pub/Setups --launcher {L} --out {R}/dl/nuevo.iso|nuevo.iso"
  "an image through a link and ..|--setups {R}/pub/Setups --launcher {L} --out {R}/dl/../nuevo.iso|nuevo.iso"
  "a folder through a link into the setups|--setups {R}/pub/Setups --launcher {L} --folder {R}/dl/usb|usb"
  "the setups as a link, the folder its target|--setups {R}/enlace --launcher {L} --folder {R}/pub/Setups --force|Setups"
  "the setups as a link, the folder inside its target|--setups {R}/enlace --launcher {L} --folder {R}/pub/Setups/Docs/usb|usb"
  "a link to the setups as the folder|--setups {R}/pub/Setups --launcher {L} --folder {R}/enlace --force|enlace"
  "an image over a file a setup links to|--setups {R}/pub/Setups --launcher {L} --out {R}/pub/manual.iso --force|manual.iso"
  "an image over the end of a link to a link|--setups {R}/pub/Setups --launcher {L} --out {R}/lejos/a/guia.iso --force|guia.iso"
  "an image over the link between|--setups {R}/pub/Setups --launcher {L} --out {R}/pub/enlaces/guia.iso --force|guia.iso"
  "a folder two above where a link to a link ends|--setups {R}/pub/Setups --launcher {L} --folder {R}/lejos --force|lejos"
  "a folder a setup links to|--setups {R}/pub/Setups --launcher {L} --folder {R}/pub/docs --force|docs"
  "a new image in a folder a setup links to|--setups {R}/pub/Setups --launcher {L} --out {R}/pub/docs/nuevo.iso|nuevo.iso"
)
for row in "${input_rows[@]}"; do
  IFS='|' read -r name arguments named <<<"$row"
  arrange_inputs
  before=$(snapshot "$R")
  arguments=${arguments//\{R\}/$R}
  arguments=${arguments//\{O\}/$other_setups}
  arguments=${arguments//\{L\}/$launcher}
  arguments=${arguments//\{K\}/$keys}
  # shellcheck disable=SC2086 # words without spaces
  status=$(status_of run "$work/inputs.log" bash "$build" $arguments)
  check "$name: refused" test "$status" -ne 0
  check "$name: says which output" grep -qF "$named" "$work/inputs.log.err"
  check_eq "$name: nothing of the publisher's changed" "$before" "$(snapshot "$R")"
done

# --- Interrupted: the older result or the new one, whole --------------------------

# A medium large enough to be caught half written (real data: a sparse
# file is copied in no time), and an older one it replaces.
big=$work/big
make_setups "$big" "$program"
head -c 512M /dev/urandom >"$big/Install/Setup/datos.cab"
older=$work/older
make_setups "$older" "$program"
mkdir -p "$older/Docs" && echo "viejo" >"$older/Docs/viejo.txt"
ref=$work/ref
mkdir -p "$ref"
must "$ref/older.log" medium "$ref/older.log" --setups "$older" --out "$ref/older.iso" --folder "$ref/older"
must "$ref/new.log" medium "$ref/new.log" --setups "$big" --out "$ref/new.iso" --folder "$ref/new"
older_sums=$(tree_sums "$ref/older")
new_sums=$(tree_sums "$ref/new")

# Whether a build in process group PGID has a file of 4 MiB or more open in
# DIR or below: a result half written, whatever its name (O_TMPFILE too).
writing_in() {  # PGID DIR
  local pids fd
  pids=$(pgrep -g "$1") || return 1
  # shellcheck disable=SC2086 # one folder per process
  for fd in $(find $(printf '/proc/%s/fd ' $pids) -lname "$2/*" 2>/dev/null); do
    [ "$(stat -L -c %s "$fd" 2>/dev/null || echo 0)" -ge $((4 << 20)) ] && return 0
  done
  return 1
}
running() {  # PID: not ended, nor a zombie
  local state=Z
  { read -r _ _ state _ </proc/"$1"/stat; } 2>/dev/null || return 1
  [ "$state" != Z ]
}
wait_writing() {  # PID DIR
  while running "$1"; do
    writing_in "$1" "$2" && return 0
    sleep 0.01
  done
  return 1
}
# Until TARGET is no longer the older result that FD holds open: replaced,
# moved, or its older medium's file gone.
wait_replacing() {  # PID TARGET FD
  while running "$1"; do
    [ "$2" -ef "/dev/fd/$3" ] && { [ -f "$2" ] || [ -e "$2/Docs/viejo.txt" ]; } || return 0
  done
  return 1
}

interrupt_row() {  # out|folder SIGNAL writing|replacing
  local kind=$1 signal=$2 moment=$3 dir=$work/int target keep pid caught=0 left
  local name="--$kind, SIG$signal while $moment"
  rm -rf "$dir" && mkdir -p "$dir"
  if [ "$kind" = out ]; then
    target=$dir/medio.iso
    cp "$ref/older.iso" "$target"
  else
    target=$dir/usb
    cp -a "$ref/older" "$target"
  fi
  exec {keep}<"$target"
  # A session of its own, as from a terminal: the signal goes to every
  # process of the command, and SIGINT is not ignored as in a background job.
  setsid env --default-signal=INT,QUIT bash "$build" --launcher "$launcher" --setups "$big" \
    "--$kind" "$target" --force >"$dir.log" 2>&1 {keep}<&- &
  pid=$!
  if [ "$moment" = writing ]; then
    wait_writing "$pid" "$dir" && caught=1
  else
    wait_replacing "$pid" "$target" "$keep" && caught=1
  fi
  exec {keep}<&-
  if [ $caught = 1 ]; then
    kill -STOP -- "-$pid" 2>/dev/null || true
    kill "-$signal" -- "-$pid" 2>/dev/null || true
    kill -CONT -- "-$pid" 2>/dev/null || true
  fi
  wait "$pid" || true
  local tries
  for ((tries = 0; tries < 600; tries++)); do
    pgrep -g "$pid" >/dev/null || break
    sleep 0.1
  done
  check "$name: caught before the command ended" test $caught = 1
  if [ "$kind" = out ]; then
    check "$name: the older image or the new one, whole" \
      bash -c 'cmp -s "$1" "$2" || cmp -s "$1" "$3"' _ "$target" "$ref/older.iso" "$ref/new.iso"
  else
    local sums
    sums=$(tree_sums "$target" 2>/dev/null || true)
    check "$name: the older folder or the new one, whole" \
      test "$sums" = "$older_sums" -o "$sums" = "$new_sums"
  fi
  left=$(ls -A "$dir" | grep -vxF "${target##*/}" || true)
  check "$name: at most one hidden temporary left" \
    bash -c '[ $(grep -c . <<<"$1") -le 1 ] && ! grep -v "^\." <<<"$1" | grep -q .' _ "$left"
  local next
  next=$(status_of medium "$dir.next.log" --setups "$older" "--$kind" "$target" --force)
  local made=${target##*/}
  [ "$kind" = out ] && made+=" ${target##*/}.sha256"
  check_eq "$name: the next run makes the medium and removes what was left" "0 $made" \
    "$next $(ls -A "$dir" | paste -sd ' ')"
}
for kind in out folder; do
  for signal in INT TERM HUP KILL; do
    interrupt_row "$kind" "$signal" writing
  done
done
for signal in INT TERM HUP KILL; do
  interrupt_row folder "$signal" replacing
done

# A full disk for one of two outputs: the room for both is known before
# either is written, so the other's older result stays as it was.
full_row() {  # out|folder: the one that has no room
  local full=$1 dir=$work/full status before
  rm -rf "$dir" && mkdir -p "$dir/small"
  fresh "$dir/setups"
  cp "$ref/older.iso" "$dir/medio.iso"
  cp -a "$ref/older" "$dir/usb"
  local arguments=(--out "$dir/medio.iso" --folder "$dir/usb")
  [ "$full" = out ] && arguments[1]=$dir/small/medio.iso
  [ "$full" = folder ] && arguments[3]=$dir/small/usb
  before=$(snapshot "$dir/usb")
  on_tmpfs 512k "$dir/small" bash -c 'bash "$@" >"$0/log" 2>"$0/log.err"; echo $? >"$0/status"; ls -A "$0/small" >"$0/left"' \
    "$dir" "$build" --launcher "$launcher" --setups "$dir/setups" "${arguments[@]}" --force
  status=$(cat "$dir/status")
  check_eq "a full disk for --$full: refused (status 2)" 2 "$status"
  check "a full disk for --$full: says so" grep -qi "room\|space" "$dir/log.err"
  check_eq "a full disk for --$full: nothing written there" "" "$(cat "$dir/left")"
  check "a full disk for --$full: the older image is unchanged" cmp "$ref/older.iso" "$dir/medio.iso"
  check_eq "a full disk for --$full: the older folder is unchanged" "$before" "$(snapshot "$dir/usb")"
}
if [ $namespaces = 1 ]; then
  full_row folder
  full_row out
else
  skip_case mount-namespace "a full disk" "no mount namespace of its own here"
fi

# --- Sources that block: never waited for ---------------------------------------------

# A setup replaced by a FIFO while the folder is written (after the big file,
# before its own turn): an error naming it, not a build that hangs. The
# timeout only ends a hung build. An image reads its sources ahead, several
# at once, so for it the FIFO takes a setup's place before it is read
# (below), when it is sure to be read after.
fifo=$work/fifo
make_setups "$fifo/setups" "$program"
ln "$big/Install/Setup/datos.cab" "$fifo/setups/Install/Setup/datos.cab"
for kind in folder; do
  name="--$kind, a setup replaced by a FIFO while written"
  rm -rf "$fifo/out" "$fifo/setups/Install/Velsari20/setup.exe" && mkdir -p "$fifo/out"
  cp "$program" "$fifo/setups/Install/Velsari20/setup.exe"
  target=$fifo/out/medio.iso
  [ "$kind" = folder ] && target=$fifo/out/usb
  setsid timeout -s KILL 600 bash "$build" --launcher "$launcher" --setups "$fifo/setups" "--$kind" "$target" \
    >"$fifo/log" 2>&1 &
  pid=$!
  caught=0
  wait_writing "$pid" "$fifo/out" && caught=1
  rm "$fifo/setups/Install/Velsari20/setup.exe" && mkfifo "$fifo/setups/Install/Velsari20/setup.exe"
  status=0
  wait "$pid" || status=$?
  check "$name: caught while writing" test $caught = 1
  check_eq "$name: fails (status 3), not hangs" 3 "$status"
  check "$name: names it" grep -qF "Install/Velsari20/setup.exe" "$fifo/log"
  check_eq "$name: nothing left" "" "$(ls -A "$fifo/out")"
done
rm -rf "$fifo"

# A setup changed after the setups were read, before it is read for the
# medium: an error naming it, nothing left; a FIFO in its place is not
# waited for. The command is held on its
# password, from a pipe it opens after reading the setups; the change is made
# once it has opened it, and the password given after.
moved=$work/moved
# name | the change ({S} the setup, its size kept) | what the error says
moved_rows=(
  "a setup written to|dd if=/dev/zero of={S} bs=1 seek=3 count=1 conv=notrunc 2>/dev/null|changed while the medium was made: it was written to"
  "another file in a setup's place|cp -p {S} {S}.new && mv {S}.new {S}|changed while the medium was made: another file took its place"
  "a FIFO in a setup's place|rm {S} && mkfifo {S}|is no longer a plain file"
)
for row in "${moved_rows[@]}"; do
  IFS='|' read -r name change says <<<"$row"
  for kind in out folder; do
    rm -rf "$moved" && mkdir -p "$moved/out" && make_setups "$moved/setups" "$program" && mkfifo "$moved/password"
    target=$moved/out/medio.iso
    [ "$kind" = folder ] && target=$moved/out/usb
    setup=$moved/setups/Install/Setup/setup.exe
    bash -c 'exec 3>"$1" && eval "$2" && cat "$3" >&3' _ "$moved/password" "${change//\{S\}/$setup}" \
      "$keys/password" &
    giver=$!
    status=$(status_of medium "$moved/log" --setups "$moved/setups" "--$kind" "$target" \
      --sign "$keys/signer.pfx" --password-file "$moved/password" --ca "$keys/ca.pem")
    # Ended if the command never opened the pipe.
    kill "$giver" 2>/dev/null || true
    wait "$giver" 2>/dev/null || true
    check_eq "--$kind, $name between the scan and its read: fails (status 3)" 3 "$status"
    check "--$kind, $name between the scan and its read: names it" \
      grep -qF "Install/Setup/setup.exe) $says" "$moved/log.err"
    check_eq "--$kind, $name between the scan and its read: nothing left" "" "$(ls -A "$moved/out")"
  done
done
rm -rf "$moved"

# A stop signal while the command waits on something that never comes (a
# password from a pipe nobody writes to): acted on, not put off. Sent once,
# to the command alone, as a terminal's Ctrl-C is seen once.
pipe=$work/pipe
rm -rf "$pipe" && mkdir -p "$pipe/out"
mkfifo "$pipe/password"
setsid timeout -s KILL 600 bash "$build" --launcher "$launcher" --setups "$other_setups" \
  --out "$pipe/out/medio.iso" --sign "$keys/signer.pfx" --password-file "$pipe/password" >"$pipe/log" 2>&1 &
pid=$!
caught=0 waiting=
while running "$pid" && [ -z "$waiting" ]; do
  for task in $(pgrep -s "$pid"); do
    grep -qx wait_for_partner "/proc/$task/wchan" 2>/dev/null && waiting=$task caught=1
  done
  [ -n "$waiting" ] || sleep 0.01
done
[ -n "$waiting" ] && kill -INT "$waiting"
status=0
wait "$pid" || status=$?
check "SIGINT while waiting on a pipe: caught waiting" test $caught = 1
check_eq "SIGINT while waiting on a pipe: acted on, ends with 130" 130 "$status"
check_eq "SIGINT while waiting on a pipe: nothing left" "" "$(ls -A "$pipe/out")"

# --- Mount points below a target: never entered, never removed ----------------------

# name | arrange, in a mount namespace of its own ({T} the folder, holding an
# earlier medium; {S} the setups; {K} the keys; {E} an empty folder) | the
# mount point a refusal names, or "written" when the medium is written
mount_rows=(
  "the keys bound into the folder|mkdir {T}/keys && mount --bind {K} {T}/keys|{T}/keys"
  "the setups bound two levels down|mkdir -p {T}/Docs/a && mount --bind {S} {T}/Docs/a|{T}/Docs/a"
  "a tmpfs in the folder|mkdir {T}/tmp && mount -t tmpfs tmpfs {T}/tmp && echo x >{T}/tmp/x|{T}/tmp"
  "a file of the keys bound over a medium's file|mount --bind {K}/password {T}/autorun.inf|{T}/autorun.inf"
  "the folder a bind mount on the same file system|rm -rf {T} && mkdir {T} && mount --bind {E} {T}|written"
)
small=$work/small
fresh "$small"
must "$work/small.log" medium "$work/small.log" --setups "$small" --folder "$work/small-usb"
small_sums=$(tree_sums "$work/small-usb")
mounts=$work/mounts
export -f snapshot tree_sums
for row in "${mount_rows[@]}"; do
  [ $namespaces = 1 ] || { skip_case mount-namespace "mount points below a target" "no mount namespace of its own here" && break; }
  IFS='|' read -r name arrange named <<<"$row"
  rm -rf "$mounts" && mkdir -p "$mounts/empty" "$mounts/keys"
  cp "$keys/signer.pfx" "$keys/password" "$mounts/keys/"
  cp -a "$work/small-usb" "$mounts/usb"
  arrange=${arrange//\{T\}/$mounts/usb}
  arrange=${arrange//\{S\}/$small}
  arrange=${arrange//\{K\}/$mounts/keys}
  arrange=${arrange//\{E\}/$mounts/empty}
  named=${named//\{T\}/$mounts/usb}
  before=$(snapshot "$mounts/keys")$(snapshot "$small")
  unshare -m bash -c '
    set -e
    eval "$1"
    mounted=$(findmnt -rno TARGET | grep -F "$2/usb" | head -n 1)
    files_in() { find "$1" -type f -print0 | sort -z | xargs -0r md5sum; }
    inside=$(files_in "$mounted")
    status=0
    bash "$3" --launcher "$4" --setups "$5" --folder "$2/usb" --force >"$2/log" 2>&1 || status=$?
    echo "$status" >"$2/status"
    [ "$inside" = "$(files_in "$mounted")" ] && echo same >"$2/inside" || echo changed >"$2/inside"
    mountpoint -q "$mounted" && echo yes >"$2/mounted"
    tree_sums "$2/usb" >"$2/sums" || true' _ "$arrange" "$mounts" "$build" "$launcher" "$small" ||
    echo "arranging failed" >>"$mounts/log"
  if [ "$named" = written ]; then
    check_eq "$name: written" 0 "$(cat "$mounts/status")"
    check_eq "$name: still mounted" yes "$(cat "$mounts/mounted" 2>/dev/null || true)"
    check_eq "$name: it holds the medium" "$small_sums" "$(cat "$mounts/sums")"
  else
    check "$name: refused" test "$(cat "$mounts/status")" -ne 0
    check "$name: names the mount point" grep -qF "$named" "$mounts/log"
    check_eq "$name: what is mounted is unchanged" same "$(cat "$mounts/inside" 2>/dev/null || true)"
  fi
  check_eq "$name: the keys and setups are unchanged" "$before" "$(snapshot "$mounts/keys")$(snapshot "$small")"
done

# --- Bind mounts: the same folder by another path ------------------------------------

# An output through a bind mount reaches what the mount shows: inside the
# setups is inside the setups, whichever path leads there.
# name | arrange, in a mount namespace of its own ({S} the setups, holding
# Docs/manual.iso and an earlier medium in Archivo/v1; {U} a stick's folder
# holding an earlier medium with Docs; {D} an empty folder) | the output
# arguments | what the refusal names
bind_rows=(
  "an image through a bind mount of a setups folder|mount --bind {S}/Docs {D}|--out {D}/manual.iso --force|manual.iso"
  "a folder on a bind mount of an earlier medium kept in the setups|mount --bind {S}/Archivo/v1 {D}|--folder {D} --force|{D}"
  "a new image in a bind mount of the setups themselves|mount --bind {S} {D}|--out {D}/nuevo.iso|nuevo.iso"
  "a folder holding a folder bound into the setups|mount --bind {U}/Docs {S}/Docs|--folder {U} --force|{U}"
  "a folder on a bind mount of the setups themselves|mount --bind {S} {D}|--folder {D} --force|{D}"
)
binds=$work/binds
for row in "${bind_rows[@]}"; do
  [ $namespaces = 1 ] || { skip_case mount-namespace "bind mounts" "no mount namespace of its own here" && break; }
  IFS='|' read -r name arrange outputs named <<<"$row"
  rm -rf "$binds" && mkdir -p "$binds/D"
  fresh "$binds/S"
  mkdir -p "$binds/S/Docs"
  echo "manual" >"$binds/S/Docs/manual.iso"
  mkdir -p "$binds/S/Archivo" && cp -a "$ref/older" "$binds/S/Archivo/v1"
  cp -a "$ref/older" "$binds/U"
  before=$(snapshot "$binds/S")$(snapshot "$binds/U")
  for key in S U D; do
    arrange=${arrange//\{$key\}/$binds/$key}
    outputs=${outputs//\{$key\}/$binds/$key}
    named=${named//\{$key\}/$binds/$key}
  done
  # shellcheck disable=SC2016 # expanded by the inner shell
  unshare -m bash -c 'eval "$1" || exit 3; shift; bash "$@"' _ "$arrange" "$build" --launcher "$launcher" \
    --setups "$binds/S" $outputs >"$binds.log" 2>&1 && status=0 || status=$?
  check "$name: refused" test "$status" -ne 0 -a "$status" -ne 3
  check "$name: names the output" grep -qF "$named" "$binds.log"
  check_eq "$name: the setups and the stick are unchanged" "$before" "$(snapshot "$binds/S")$(snapshot "$binds/U")"
done

# --- Names a file system keeps at a drive's root --------------------------------------

# A stick has its own there: the setups may not bring theirs, in any case.
for reserved in "lost+found" "System Volume Information" "LOST+FOUND" "system volume information"; do
  dir=$work/reserved
  rm -rf "$dir" && mkdir -p "$dir/out"
  fresh "$dir/setups"
  mkdir -p "$dir/setups/$reserved"
  echo "léeme" >"$dir/setups/$reserved/leame.txt"
  status=$(status_of medium "$dir/log" --setups "$dir/setups" --out "$dir/out/medio.iso" --folder "$dir/out/usb")
  check "a setups' top folder $reserved: refused" test "$status" -ne 0
  check "a setups' top folder $reserved: named" grep -qF -- "$reserved: a file system keeps" "$dir/log.err"
  check_eq "a setups' top folder $reserved: nothing made" "" "$(ls -A "$dir/out")"
done
# Deeper, the name is the publisher's like any other.
mkdir -p "$dir/setups2" && fresh "$dir/setups2" && mkdir -p "$dir/setups2/Docs/lost+found"
echo "léeme" >"$dir/setups2/Docs/lost+found/leame.txt"
rm -rf "$dir/out" && mkdir -p "$dir/out"
status=$(status_of medium "$dir/log" --setups "$dir/setups2" --folder "$dir/out/usb")
check_eq "a folder lost+found below the setups' top: made" 0 "$status"
check "a folder lost+found below the setups' top: on the medium" test -f "$dir/out/usb/Docs/lost+found/leame.txt"

# --- The image and the folder in each other's way ----------------------------------------

# name | the outputs ({W} an empty folder) | refused before anything is written
collision_rows=(
  "a folder named as the image's checksum|--out {W}/m.iso --folder {W}/m.iso.sha256"
  "a folder named as the image|--out {W}/m.iso --folder {W}/m.iso"
  "a folder named as the image's temporary|--out {W}/m.iso --folder {W}/.m.iso.instalar-tmp.ABCDEF"
  "a folder named as the checksum's temporary|--out {W}/m.iso --folder {W}/.m.iso.sha256.instalar-tmp.ABCDEF"
  "an image in the folder|--out {W}/usb/m.iso --folder {W}/usb"
  "an image named as the folder's temporary|--out {W}/.usb.instalar-tmp.ABCDEF --folder {W}/usb"
)
for row in "${collision_rows[@]}"; do
  IFS='|' read -r name outputs <<<"$row"
  dir=$work/collide
  rm -rf "$dir" && mkdir -p "$dir/W"
  # shellcheck disable=SC2086 # words without spaces
  status=$(status_of medium "$dir/log" --setups "$small" ${outputs//\{W\}/$dir/W})
  check "$name: refused" test "$status" -ne 0
  check_eq "$name: nothing written" "" "$(ls -A "$dir/W")"
done

# --- Many files: descriptors stay bounded, syncs are batched -------------------------

# 20,004 files under the usual limit of open files, and a lower one.
many=$work/many
rm -rf "$many" && mkdir -p "$many"
fresh "$many/setups"
python3 -c '
import os, sys
for i in range(20000):
    folder = os.path.join(sys.argv[1], "Docs", "d%02d" % (i // 1000))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "f%05d.txt" % i), "w") as f:
        f.write("archivo %d\n" % i)' "$many/setups"
for limit in 1024 256; do
  rm -rf "$many/usb"
  status=$(status_of run "$many/log" bash -c 'ulimit -n "$1" && shift && bash "$@"' _ "$limit" "$build" \
    --launcher "$launcher" --setups "$many/setups" --folder "$many/usb")
  check_eq "20,004 files under ulimit -n $limit: made" 0 "$status"
  check "20,004 files under ulimit -n $limit: no source blamed" bash -c "! grep -q 'Too many open files' '$many/log'"
  check "20,004 files under ulimit -n $limit: sha256sum -c passes" \
    bash -c "cd '$many/usb' && sha256sum --strict --quiet -c instalar.sha256"
done
rm -rf "$many"

# --- Temporary files in a folder others can write to ------------------------------

# A folder that anyone may write to and that is not sticky: anyone can plant
# a link under any name there. Whatever the command creates there by name
# must be made with O_EXCL (or be an O_TMPFILE), never removed and made again.
shared=$work/shared
mkdir -p "$shared/out"
chmod 777 "$shared/out"
fresh "$shared/setups"
echo "de otro" >"$shared/victim.txt"
unsafe_creates() {  # FOLDER TRACE: one line for each unsafe step, and how many things it made there
  perl -e '
    my ($dir, %pending, %gone, $made, @bad) = shift;
    sub full { my ($at, $path) = @_;
      return $path if $path =~ m{^/};
      return defined $at ? "$at/$path" : undef }
    sub child { my $p = shift; defined $p && $p =~ m{^\Q$dir\E/[^/]+$} }
    while (<>) {
      chomp;
      if (/^(\d+)\s+(.*) <unfinished \.\.\.>$/) { $pending{$1} = $2; next }
      if (/^(\d+)\s+<\.\.\. \w+ resumed>(.*)$/) { $_ = "$1 " . ($pending{$1} // "") . $2 }
      my ($call, $args, $result) = /^\d+\s+(\w+)\((.*)\)\s+= (.*)$/ or next;
      my @paths;
      while ($args =~ /(?:(?:AT_FDCWD|-?\d+)(?:<([^>]*)>)?, )?"((?:[^"\\]|\\.)*)"/g) { push @paths, full($1, $2) }
      my $ok = $result !~ /^-1/;
      if ($call =~ /^(open|openat|openat2|creat)$/) {
        my $path = $paths[0];
        if ($args =~ /O_TMPFILE/) { $made++ if $ok && defined $path && $path eq $dir; next }
        next unless child($path) && ($call eq "creat" || $args =~ /O_CREAT/);
        push @bad, "creates $path without O_EXCL: $call($args)" if $call eq "creat" || $args !~ /O_EXCL/;
        push @bad, "removes $path, then makes it again: $call($args)" if $gone{$path};
        $made++ if $ok;
      } elsif ($call =~ /^mkdir/) {
        next unless child($paths[0]);
        push @bad, "removes $paths[0], then makes it again: $call($args)" if $gone{$paths[0]};
        $made++ if $ok;
      } elsif ($call =~ /^unlink/) {
        $gone{$paths[0]} = 1 if $ok && child($paths[0]);
      } elsif ($call =~ /^(rename|link)/) {
        $made++ if $ok && child($paths[-1]);
      }
    }
    print "$_\n" for @bad;
    print "made ", $made // 0, "\n";' "$@"
}
trace_medium() {  # TRACE ARGUMENT...
  local trace=$1
  shift
  strace -f -qq -y -s 4096 -o "$trace" \
    -e trace=open,openat,openat2,creat,unlink,unlinkat,mkdir,mkdirat,rename,renameat,renameat2,link,linkat \
    bash "$build" --launcher "$launcher" --setups "$shared/setups" "$@" >"$trace.log" 2>&1
}
if strace -qq -o /dev/null true 2>/dev/null; then
  for step in new:"" replaced:--force; do
    trace_medium "$work/trace-${step%%:*}" --out "$shared/out/medio.iso" --folder "$shared/out/usb" ${step#*:} || true
    result=$(unsafe_creates "$(realpath "$shared/out")" "$work/trace-${step%%:*}" || true)
    check "a world-writable folder, ${step%%:*} outputs: the trace shows them made there" \
      grep -Eq '^made [1-9]' <<<"$result"
    check_eq "a world-writable folder, ${step%%:*} outputs: nothing made there by a name a link could redirect" \
      "" "$(grep -v '^made ' <<<"$result" || true)"
  done
else
  skip_case ptrace "a world-writable folder" "strace cannot trace here"
fi
rm -f "$shared/out/medio.iso"
ln -s "$shared/victim.txt" "$shared/out/medio.iso"
medium "$work/link.log" --setups "$shared/setups" --out "$shared/out/medio.iso" --force || true
check_eq "a link planted at the image's name: its target is left alone" "de otro" "$(cat "$shared/victim.txt")"

# --- Symbolic links in the setups: followed, as cp -L does ------------------------

store=$work/store
mkdir -p "$store/quendra"
{ cat "$program" && echo orbalix; } >"$store/orbalix.exe"
{ cat "$program" && echo quendra; } >"$store/quendra/setup.exe"
echo "Léame de Quendra" >"$store/quendra/leeme.txt"
echo "manual" >"$store/manual.pdf"
linked=$work/linked
make_setups "$linked" "$program" Velsari20 Setup
mkdir -p "$linked/Install/Orbalix20" "$linked/Docs"
ln -s "$store/orbalix.exe" "$linked/Install/Orbalix20/setup.exe"
ln -s "$store/quendra" "$linked/Install/Quendra20"
ln -s ../../store/manual.pdf "$linked/Docs/manual.pdf"
status=$(status_of medium "$work/linked.log" --setups "$linked" --out "$work/linked.iso" --folder "$work/linked-usb")
check_eq "links in the setups: the medium is made" 0 "$status"
joliet_extract "$work/linked.iso" "$work/linked-read" || true
linked_tree=$(joliet_tree "$work/linked.iso" || true)
# on the medium | its bytes
link_rows=(
  "Install/Orbalix20/setup.exe|$store/orbalix.exe"
  "Install/Quendra20/setup.exe|$store/quendra/setup.exe"
  "Install/Quendra20/leeme.txt|$store/quendra/leeme.txt"
  "Docs/manual.pdf|$store/manual.pdf"
)
for row in "${link_rows[@]}"; do
  IFS='|' read -r path source <<<"$row"
  check "$path, through a link: a file in the Joliet tree" grep -qxF -- "- /$path" <<<"$linked_tree"
  check "$path, through a link: the image holds its bytes" cmp "$source" "$work/linked-read/$path"
  check "$path, through a link: the folder holds its bytes" cmp "$work/linked-usb/$path" "$source"
done
check_eq "links in the setups: none in the folder" "" "$(find "$work/linked-usb" -type l)"
# The listing: every file the image holds, and those that came through links.
missing_from_listing=$({
  grep '^- ' <<<"$linked_tree" | cut -c4-
  printf '%s\n' "${link_rows[@]%%|*}"
} | sort -u | while IFS= read -r path; do
  grep -qF -- " $path" "$work/linked.log" || echo "$path"
done)
check_eq "the listing shows every file the medium holds" "" "$missing_from_listing"

# name | arrange ({D} a fresh copy of the four setups) | what the message names
broken_link_rows=(
  "a dangling link|mkdir -p {D}/Docs && ln -s nada.pdf {D}/Docs/roto.pdf|Docs/roto.pdf"
  "a link to itself|mkdir -p {D}/Docs && ln -s bucle {D}/Docs/bucle|Docs/bucle"
  "a link to a folder above it|mkdir -p {D}/Docs && ln -s .. {D}/Docs/arriba|Docs/arriba"
  "a dangling setup.exe|rm {D}/Install/Setup/setup.exe && ln -s nada.exe {D}/Install/Setup/setup.exe|Install/Setup/setup.exe"
)
for row in "${broken_link_rows[@]}"; do
  IFS='|' read -r name arrange named <<<"$row"
  dir=$work/broken
  rm -rf "$dir" && mkdir -p "$dir/out"
  fresh "$dir/setups"
  eval "${arrange//\{D\}/\"\$dir/setups\"}"
  status=$(status_of medium "$dir/log" --setups "$dir/setups" --out "$dir/out/medio.iso" --folder "$dir/out/usb")
  check "$name: refused" test "$status" -ne 0
  check "$name: named" grep -qF -- "$named" "$dir/log.err"
  check_eq "$name: nothing made" "" "$(ls -A "$dir/out")"
done

# --- Names Joliet or Windows cannot hold as they are: refused, all named -----------

long() {  # COUNT CHARACTER: a name of COUNT UTF-16 units ending in .txt
  printf "%0.s$2" $(seq 1 $(($1 - 4)))
  printf '.txt'
}
# refused|kept | name | the files made under Docs/ ("+" before one that is
# fine itself: refused rows name all the others)
name_rows=(
  "refused|a character outside the BMP|precio🎉.txt"
  "refused|precio_.txt beside precio🎉.txt|+precio_.txt precio🎉.txt"
  "refused|120 characters|$(long 120 a)"
  "refused|104 characters|$(long 104 a)"
  "kept|103 characters|$(long 103 a)"
  "kept|103 characters with accents|$(long 103 ñ)"
  "refused|<|a<b.txt"
  "refused|>|a>b.txt"
  "refused|:|a:b.txt"
  "refused|\"|a\"b.txt"
  "refused|\\|a\\b.txt"
  "refused|pipe|a|b.txt"
  "refused|?|a?b.txt"
  "refused|*|a*b.txt"
  "refused|the reserved CON|CON"
  "refused|the reserved nul.txt|nul.txt"
  "refused|the reserved com1|com1"
  "refused|a trailing dot|leeme."
  "refused|a trailing space|leeme "
  "refused|two names folded to one case|Manual.pdf MANUAL.PDF"
  "refused|all of them at once|precio🎉.txt $(long 120 b) a:b.txt CON fin."
)
for row in "${name_rows[@]}"; do
  result=${row%%|*}
  row=${row#*|}
  name=${row%%|*}
  files=${row#*|}
  dir=$work/names
  rm -rf "$dir" && mkdir -p "$dir/out"
  fresh "$dir/setups"
  mkdir -p "$dir/setups/Docs"
  named=()
  # Split on the spaces between names; "a trailing space" is one name.
  if [ "$name" = "a trailing space" ]; then set -- "$files"; else read -ra list <<<"$files" && set -- "${list[@]}"; fi
  for file in "$@"; do
    echo "$file" >"$dir/setups/Docs/${file#+}"
    [[ $file == +* ]] || named+=("$file")
  done
  status=$(status_of medium "$dir/log" --setups "$dir/setups" --out "$dir/out/medio.iso" --folder "$dir/out/usb")
  if [ "$result" = kept ]; then
    check_eq "$name: made" 0 "$status"
    check "$name: in the Joliet tree as it is" grep -qxF -- "- /Docs/$files" <<<"$(joliet_tree "$dir/out/medio.iso")"
  else
    check "$name: refused" test "$status" -ne 0
    for file in "${named[@]}"; do
      check "$name: names Docs/$file" grep -qF -- "Docs/$file" "$dir/log.err"
    done
    check_eq "$name: nothing made" "" "$(ls -A "$dir/out")"
  fi
done

# --- A USB stick's root -------------------------------------------------------------

stick=$work/stick
rm -rf "$stick" && mkdir -p "$stick/vacía"
status=$(status_of medium "$stick.log" --setups "$small" --folder "$stick/vacía")
check_eq "an empty folder: written into without --force" 0 "$status"
check_eq "an empty folder: it holds the medium" "$small_sums" "$(tree_sums "$stick/vacía")"
check_eq "an empty folder: nothing else left beside it" "vacía" "$(ls -A "$stick")"

mkdir -p "$stick/llena" && echo "del usuario" >"$stick/llena/carta.txt"
before=$(snapshot "$stick/llena")
status=$(status_of medium "$stick.log" --setups "$small" --folder "$stick/llena")
check "a folder with files of its own, without --force: refused" test "$status" -ne 0
check_eq "a folder with files of its own, without --force: unchanged" "$before" "$(snapshot "$stick/llena")"

# A folder named with a slash at the end, not made yet.
for given in nueva/ otra//; do
  status=$(status_of medium "$stick.log" --setups "$small" --folder "$stick/$given")
  check_eq "--folder $given: made" 0 "$status"
  check_eq "--folder $given: it holds the medium" "$small_sums" "$(tree_sums "$stick/$given" 2>/dev/null || true)"
done

# --force replaces an earlier medium, nothing else.
# name | arrange ({F} the folder) | what the refusal lists
force_rows=(
  "a folder of the user's|mkdir -p {F}/Fotos && echo jpg >{F}/Fotos/a.jpg && echo carta >{F}/carta.txt|Fotos/ carta.txt"
  "an earlier medium with a file of the user's deep in it|cp -a {M} {F} && echo mío >{F}/Install/Setup/mío.txt|Install/Setup/mío.txt"
  "an earlier medium without its list|cp -a {M} {F} && rm {F}/instalar.sha256|Install/ autorun.inf instalar.exe"
  "an earlier medium with a link put in it|cp -a {M} {F} && ln -s {K} {F}/Install/claves|Install/claves"
)
for row in "${force_rows[@]}"; do
  IFS='|' read -r name arrange named <<<"$row"
  rm -rf "$stick/f"
  arrange=${arrange//\{F\}/$stick/f}
  arrange=${arrange//\{M\}/$work/small-usb}
  eval "${arrange//\{K\}/$keys}"
  before=$(snapshot "$stick/f")
  status=$(status_of medium "$stick.log" --setups "$small" --folder "$stick/f" --force)
  check "--force on $name: refused" test "$status" -ne 0
  for path in $named; do
    check "--force on $name: lists $path" grep -qxF "medium:   $path" "$stick.log.err"
  done
  check_eq "--force on $name: unchanged" "$before" "$(snapshot "$stick/f")"
done

# A file of an earlier medium changed since it was written is the user's
# now: kept, unless the publisher says to discard the changes.
rm -rf "$stick/f" && cp -a "$work/small-usb" "$stick/f" && echo "editado" >>"$stick/f/Install/Setup/setup.exe"
before=$(snapshot "$stick/f")
status=$(status_of medium "$stick.log" --setups "$small" --folder "$stick/f" --force)
check "--force on an earlier medium with a file changed: refused" test "$status" -ne 0
check "--force on an earlier medium with a file changed: names it" \
  grep -qxF "medium:   Install/Setup/setup.exe: changed since the medium was written" "$stick.log.err"
check_eq "--force on an earlier medium with a file changed: unchanged" "$before" "$(snapshot "$stick/f")"
status=$(status_of medium "$stick.log" --setups "$small" --folder "$stick/f" --discard-changes)
check "--discard-changes without --force: refused" test "$status" -ne 0
check_eq "--discard-changes without --force: unchanged" "$before" "$(snapshot "$stick/f")"
status=$(status_of medium "$stick.log" --setups "$small" --folder "$stick/f" --force --discard-changes)
check_eq "--force --discard-changes on an earlier medium with a file changed: replaced" 0 "$status"
check_eq "--force --discard-changes on an earlier medium with a file changed: the new medium" "$small_sums" \
  "$(tree_sums "$stick/f")"

# A stick's root is a mount point: it cannot be renamed or replaced.
mkdir -p "$stick/root"
export -f tree_sums
[ $namespaces = 1 ] && on_tmpfs 64m "$stick/root" bash -c '
  out=$0 build=$1 launcher=$2 older=$3 small=$4 root=$5
  inode=$(stat -c %i "$root")
  bash "$build" --launcher "$launcher" --setups "$older" --folder "$root" >"$out/first.log" 2>&1
  echo $? >"$out/first.status"
  bash "$build" --launcher "$launcher" --setups "$small" --folder "$root" --force >"$out/second.log" 2>&1
  echo $? >"$out/second.status"
  [ "$(stat -c %i "$root")" = "$inode" ] && mountpoint -q "$root" && echo yes >"$out/mounted"
  tree_sums "$root" >"$out/sums"
  find "$(dirname "$root")" -name ".*" >"$out/hidden"' \
  "$stick" "$build" "$launcher" "$older" "$small" "$stick/root" || true
# An earlier medium's folder on a stick's root that cannot be moved out of
# the way (immutable): the replacement fails, and says so.
mkdir -p "$stick/inmutable"
[ $namespaces = 1 ] && on_tmpfs 64m "$stick/inmutable" bash -c '
  bash "$2" --launcher "$3" --setups "$4" --folder "$1/inmutable" >"$1/inmutable.log" 2>&1 || exit
  # tmpfs keeps the flag since Linux 6.0.
  chattr +i "$1/inmutable/Docs" 2>/dev/null || { echo "no immutable files on tmpfs" >"$1/inmutable.skip" && exit; }
  bash "$2" --launcher "$3" --setups "$5" --folder "$1/inmutable" --force >"$1/inmutable.log" 2>&1
  echo $? >"$1/inmutable.status"
  chattr -i "$1/inmutable/Docs"' _ "$stick" "$build" "$launcher" "$older" "$small" || true
if [ -e "$stick/inmutable.skip" ]; then
  skip_case tmpfs-immutable "an earlier folder that cannot be moved" "$(cat "$stick/inmutable.skip")"
elif [ $namespaces = 1 ]; then
  check "an earlier medium's folder that cannot be moved: fails" test "$(cat "$stick/inmutable.status")" -ne 0
  check "an earlier medium's folder that cannot be moved: names it" grep -qF "cannot move Docs" "$stick/inmutable.log"
fi

# A stick's root with the user's photos and no medium.
mkdir -p "$stick/fotos"
[ $namespaces = 1 ] && on_tmpfs 16m "$stick/fotos" bash -c '
  mkdir "$1/fotos/Fotos" && echo jpg >"$1/fotos/Fotos/a.jpg"
  bash "$2" --launcher "$3" --setups "$4" --folder "$1/fotos" --force >"$1/fotos.log" 2>&1
  echo $? >"$1/fotos.status"
  ls -A "$1/fotos" >"$1/fotos.left"' _ "$stick" "$build" "$launcher" "$small" || true
if [ $namespaces = 1 ]; then
  check "--force on a stick's root with photos: refused" test "$(cat "$stick/fotos.status")" -ne 0
  check "--force on a stick's root with photos: lists them" grep -qxF "medium:   Fotos/" "$stick/fotos.log"
  check_eq "--force on a stick's root with photos: they are kept" "Fotos" "$(cat "$stick/fotos.left")"
fi
if [ $namespaces = 1 ]; then
  check_eq "a mount point: written into without --force" 0 "$(cat "$stick/first.status")"
  check_eq "a mount point: an earlier medium there replaced with --force" 0 "$(cat "$stick/second.status")"
  check_eq "a mount point: still the same mounted folder" yes "$(cat "$stick/mounted" 2>/dev/null || true)"
  check_eq "a mount point: it holds the new medium, nothing of the earlier one" "$small_sums" "$(cat "$stick/sums")"
  check_eq "a mount point: no hidden temporary left, in it or beside it" "" "$(cat "$stick/hidden")"
else
  skip_case mount-namespace "a mount point" "no mount namespace of its own here"
fi

# FAT, the usual stick format, holds no file of 4 GiB or more.
fat=$work/fat
rm -rf "$fat" && mkdir -p "$fat/stick"
fresh "$fat/setups"
truncate -s 4G "$fat/setups/Install/Setup/datos.cab"
truncate -s 8G "$fat/fat.img"
mkfs.vfat -F 32 "$fat/fat.img" >/dev/null
echo "no mount namespace" >"$fat/mount.log"
mounted=3
if [ $namespaces = 1 ]; then
  unshare -m bash -c '
    mount -o loop "$1/fat.img" "$1/stick" 2>"$1/mount.log" || exit 3
    bash "$2" --launcher "$3" --setups "$1/setups" --folder "$1/stick/Orbalix" >"$1/log" 2>"$1/log.err"
    echo $? >"$1/status"
    ls -A "$1/stick" >"$1/left"' _ "$fat" "$build" "$launcher" && mounted=0 || mounted=$?
fi
if [ "$mounted" = 3 ]; then
  # Without a mount namespace, the case above has said so already.
  [ $namespaces = 0 ] || skip_case vfat "FAT" "a FAT file system cannot be mounted here ($(head -n 1 "$fat/mount.log"))"
else
  check "a file of 4 GiB for a FAT stick: refused" test "$(cat "$fat/status")" -ne 0
  check "a file of 4 GiB for a FAT stick: named" grep -qF "Install/Setup/datos.cab" "$fat/log.err"
  check_eq "a file of 4 GiB for a FAT stick: nothing written" "" "$(cat "$fat/left")"
fi
rm -rf "$fat"

# --- The image depends on its content alone -----------------------------------------

same=$work/same
fresh "$same/setups"
mkdir -p "$same/setups/Docs"
head -c 100000 /dev/urandom >"$same/setups/Docs/a.bin"
cp "$same/setups/Docs/a.bin" "$same/setups/Docs/b.bin"
must "$same/base.log" medium "$same/base.log" --setups "$same/setups" --out "$same/base.iso" --folder "$same/base-usb"
base_sums=$(tree_sums "$same/base-usb")
arrange_hard_links() {
  cp -r "$same/setups" "$same/linked"
  ln -f "$same/linked/Docs/a.bin" "$same/linked/Docs/b.bin"
}
arrange_cdpath() {
  mkdir -p "$same/decoy/setups" "$same/cwd" && cp -r "$same/setups" "$same/cwd/"
  echo "otro" >"$same/decoy/setups/otro.txt"
}
arrange_dash() { mkdir -p "$same/cwd" && cp -r "$same/setups" "$same/cwd/-pub"; }
arrange_link() { ln -s setups "$same/enlace"; }
# name | arrange | command ({S} the fixtures, {W} a working folder, {I} the image)
same_rows=(
  "umask 077|true|umask 077 && medium {S}/log --setups {S}/setups --out {I}"
  "umask 022|true|umask 022 && medium {S}/log --setups {S}/setups --out {I}"
  "another working folder|true|cd / && medium {S}/log --setups {S}/setups --out {I}"
  "hard links in the setups|arrange_hard_links|medium {S}/log --setups {S}/linked --out {I}"
  "CDPATH naming another folder|arrange_cdpath|cd {W} && export CDPATH={S}/decoy && medium {S}/log --setups setups --out {I}"
  "setups given as a link|arrange_link|medium {S}/log --setups {S}/enlace --out {I}"
  "setups beginning with -|arrange_dash|cd {W} && medium {S}/log --setups -pub --out {I}"
  "an image beginning with -|arrange_dash|cd {W} && medium {S}/log --setups {S}/setups --out -medio.iso && mv -- -medio.iso {I}"
)
for row in "${same_rows[@]}"; do
  IFS='|' read -r name arrange command <<<"$row"
  rm -rf "$same/linked" "$same/decoy" "$same/cwd" "$same/enlace" "$same/other.iso" "$same/other.iso.sha256"
  "$arrange"
  command=${command//\{S\}/$same}
  command=${command//\{W\}/$same/cwd}
  command=${command//\{I\}/$same/other.iso}
  check "$name: the same image" bash -c "$(declare -f run medium); launcher='$launcher' build='$build'
    ($command) && cmp '$same/base.iso' '$same/other.iso' || { cat '$same/log'; exit 1; }"
done
rm -rf "$same/cwd" && arrange_dash
check "a folder beginning with -: the same files" bash -c "$(declare -f run medium tree_sums); launcher='$launcher' build='$build'
  cd '$same/cwd' && medium ../log --setups '$same/setups' --folder -usb || { cat ../log; exit 1; }
  [ \"\$(tree_sums ./-usb)\" = '$base_sums' ]"

# --- The password ---------------------------------------------------------------------

sign=$work/sign
mkdir -p "$sign/out"
: >"$sign/empty"
status=$(status_of medium "$sign/log" --setups "$same/setups" --out "$sign/out/medio.iso" \
  --sign "$keys/signer.pfx" --password-file "$sign/empty")
check "an empty password file: refused" test "$status" -ne 0
check "an empty password file: says it is empty" grep -qiF "empty" "$sign/log.err"
check "an empty password file: names it" grep -qF "$sign/empty" "$sign/log.err"
check "an empty password file: the certificate is not blamed" bash -c "! grep -qi 'PKCS#12' '$sign/log.err'"

# Killed while the launcher is being signed: the time-stamp server (on
# loopback) takes the request and never answers, so signing is under way.
mkdir -p "$sign/tmp"
python3 -c '
import socket, sys, time
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(4)
print(server.getsockname()[1], flush=True)
connection = server.accept()
print("asked", flush=True)
time.sleep(300)' >"$sign/server" &
server=$!
for ((tries = 0; tries < 100; tries++)); do
  [ -s "$sign/server" ] && break
  sleep 0.1
done
setsid env TMPDIR="$sign/tmp" bash "$build" --launcher "$launcher" --setups "$same/setups" \
  --out "$sign/out/medio.iso" --sign "$keys/signer.pfx" --password-file "$keys/password" \
  --timestamp "http://127.0.0.1:$(head -n 1 "$sign/server")/" >"$sign/killed.log" 2>&1 &
signing=$!
caught=0
for ((tries = 0; tries < 600; tries++)); do
  grep -q asked "$sign/server" && caught=1 && break
  running "$signing" || break
  sleep 0.1
done
kill -KILL -- "-$signing" 2>/dev/null || true
wait "$signing" || true
kill "$server" 2>/dev/null || true
wait "$server" || true
check "killed while signing: caught asking for a time stamp" test $caught = 1
check_eq "killed while signing: no file in TMPDIR or beside the image holds the password" "" \
  "$(grep -rlF -- "$(cat "$keys/password")" "$sign/tmp" "$sign/out" || true)"

# --- What it wrote, checked --------------------------------------------------------

checked=$work/checked
fresh "$checked/setups"
mkdir -p "$checked/setups/Docs"
{ head -c 30000 /dev/urandom | base64 && echo "MARCA-DE-DATOS" && head -c 30000 /dev/urandom | base64; } \
  >"$checked/setups/Docs/datos.txt"
mkdir -p "$checked/setups/Docs/vacía"
must "$checked/log" medium "$checked/log" --setups "$checked/setups" --out "$checked/medio.iso" --folder "$checked/usb"
flip() {  # FILE OFFSET
  local byte
  byte=$(od -An -tu1 -j "$2" -N1 "$1" | tr -d ' ')
  printf "\\$(printf '%03o' $((byte ^ 1)))" | dd of="$1" bs=1 seek="$2" conv=notrunc 2>/dev/null
}
# Its checksums, as sha256sum checks them: the list on the stick, and the
# image's own beside it.
check "sha256sum -c of the stick's list passes" bash -c "cd '$checked/usb' && sha256sum --strict --quiet -c instalar.sha256"
check "sha256sum -c of the image's checksum passes" bash -c "cd '$checked' && sha256sum --strict --quiet -c medio.iso.sha256"
cp "$checked/medio.iso" "$checked/dañado.iso"
# The marker's first byte, inside the file's data on the image.
flip "$checked/dañado.iso" "$(grep -obaF MARCA-DE-DATOS "$checked/dañado.iso" | head -n 1 | cut -d: -f1 || echo 0)"
cp -a "$checked/usb" "$checked/usb-dañado"
flip "$checked/usb-dañado/Docs/datos.txt" 40000
# Folders whose list, or what it leaves out, was tampered with.
changed() {  # NAME COMMAND...: a copy of the folder as COMMAND leaves it, run in it
  rm -rf "${checked:?}/$1" && cp -a "$checked/usb" "$checked/$1"
  (cd "$checked/$1" && "${@:2}")
}
changed usb-lista-vacía bash -c ': >instalar.sha256 && printf Z | dd of=Install/Setup/setup.exe bs=1 seek=7 conv=notrunc 2>/dev/null'
changed usb-dll bash -c 'echo dll >Install/Orbalix20/setup.dll'
changed usb-autorun bash -c 'cp instalar.exe autorun.exe'
changed usb-sin-vacía rmdir Docs/vacía
changed usb-fuera bash -c 'echo "$(sha256sum </etc/hostname | cut -c1-64)  ../../../../etc/hostname" >>instalar.sha256'
changed usb-ceros bash -c 'head -c "$(stat -c %s instalar.exe)" /dev/zero >instalar.exe'
# A drive may not read the padding at the end of a disc; an image cut into
# its data is still told.
cp "$checked/medio.iso" "$checked/sin-relleno.iso" && truncate -s -307200 "$checked/sin-relleno.iso"
# A byte of the padding changed: in no file, told by the image's checksum.
cp "$checked/medio.iso" "$checked/relleno.iso" && flip "$checked/relleno.iso" $(($(stat -c %s "$checked/medio.iso") - 100))
sed 's/medio.iso$/relleno.iso/' "$checked/medio.iso.sha256" >"$checked/relleno.iso.sha256"
cp "$checked/medio.iso" "$checked/cortado.iso" && truncate -s "$(($(stat -c %s "$checked/medio.iso") / 2))" "$checked/cortado.iso"
# name | target | ok, or what it names | more arguments
check_rows=(
  "a good image|$checked/medio.iso|ok"
  "a good folder|$checked/usb|ok"
  "a good folder against its setups|$checked/usb|ok|--setups $checked/setups"
  "an image with a byte flipped in a file|$checked/dañado.iso|Docs/datos.txt"
  "a folder with a byte changed in a file|$checked/usb-dañado|Docs/datos.txt"
  "a folder with its list emptied and a setup changed|$checked/usb-lista-vacía|Install/"
  "a folder with an extra file beside a setup|$checked/usb-dll|Install/Orbalix20/setup.dll"
  "a folder with an extra file at its top|$checked/usb-autorun|autorun.exe"
  "a folder with an extra file, against its setups|$checked/usb-dll|Install/Orbalix20/setup.dll|--setups $checked/setups"
  "a folder that lost an empty folder|$checked/usb-sin-vacía|Docs/vacía"
  "a folder whose list leads out of it|$checked/usb-fuera|../../../../etc/hostname"
  "a folder with its launcher zeroed, against its setups|$checked/usb-ceros|instalar.exe|--setups $checked/setups"
  "an image without its tail padding|$checked/sin-relleno.iso|ok"
  "an image with a byte of its padding changed, by its checksum beside it|$checked/relleno.iso|relleno.iso.sha256"
  "an image cut in its data|$checked/cortado.iso|cut short"
)
for row in "${check_rows[@]}"; do
  IFS='|' read -r name target expected more <<<"$row"
  # shellcheck disable=SC2086 # words without spaces
  status=$(status_of run "$checked/check.log" bash "$build" --check "$target" $more)
  if [ "$expected" = ok ]; then
    check_eq "--check, $name: succeeds" 0 "$status"
    check "--check, $name: says ok" grep -qiw ok "$checked/check.log"
  else
    check_eq "--check, $name: fails (status 1)" 1 "$status"
    check "--check, $name: names the file" grep -qF "$expected" "$checked/check.log"
  fi
done

# --- Dates ISO 9660 cannot hold --------------------------------------------------------

# SOURCE_DATE_EPOCH | made, or refused in one line with nothing written
date_rows=(
  "5869583999|made"
  "5869584000|refused"
  "253402300800|refused"
  "999999999999999999|refused"
)
for row in "${date_rows[@]}"; do
  IFS='|' read -r epoch expected <<<"$row"
  rm -rf "$checked/fecha" && mkdir -p "$checked/fecha"
  status=$(SOURCE_DATE_EPOCH=$epoch status_of medium "$checked/fecha.log" --setups "$checked/setups" \
    --out "$checked/fecha/medio.iso")
  if [ "$expected" = made ]; then
    check_eq "SOURCE_DATE_EPOCH=$epoch: made" 0 "$status"
  else
    check "SOURCE_DATE_EPOCH=$epoch: refused" test "$status" -ne 0
    check_eq "SOURCE_DATE_EPOCH=$epoch: told in one line" 1 "$(grep -c . "$checked/fecha.log.err")"
    check_eq "SOURCE_DATE_EPOCH=$epoch: nothing written" "" "$(ls -A "$checked/fecha")"
  fi
done

# --- Progress ------------------------------------------------------------------------

# A step that lasts a second tells how far it has come; the build writing in
# DIR is held stopped for longer than that (it is not a wait for an effect),
# so that each row holds whatever the machine's speed.
hold_writing() {  # DIR PID: PID the job the build runs under (script(1) for a terminal)
  local pid fd
  while running "$2"; do
    for pid in $(pgrep -u "$(id -u)" -x instalar_medium); do
      for fd in $(find "/proc/$pid/fd" -lname "$1/*" 2>/dev/null); do
        if [ "$(stat -L -c %s "$fd" 2>/dev/null || echo 0)" -ge $((4 << 20)) ]; then
          # script(1) stops itself when its child stops, and continues the
          # child when it is continued itself.
          kill -STOP "$pid" && sleep 1.5 && kill -CONT "$2"
          kill -CONT "$pid"
          return 0
        fi
      done
    done
    sleep 0.01
  done
  return 1
}
# Not a terminal: plain lines, from one tenth to the next at most.
steps_of_ten() {  # LOG: every run of percents rises by 10 at most and reaches 90
  grep -oE '[0-9]+(\.[0-9]+)?%' "$1" | cut -d. -f1 | tr -d % | awk '
    { if ($1 >= last) { if ($1 - last > 10) bad = 1 } else if ($1 > 10) bad = 1
      last = $1; if ($1 > top) top = $1; n++ }
    END { exit !(n > 0 && !bad && top >= 90) }'
}
progress=$work/progress
for kind in out folder; do
  rm -rf "$progress" && mkdir -p "$progress"
  target=$progress/medio.iso
  [ "$kind" = folder ] && target=$progress/usb
  medium "$progress/log" --setups "$big" "--$kind" "$target" &
  job=$!
  held=0
  hold_writing "$progress" "$job" && held=1
  wait "$job" || true
  check "--$kind to a file: held while writing" test $held = 1
  check "--$kind to a file: progress in steps of 10% at most" steps_of_ten "$progress/log"
  check "--$kind to a file: plain lines, no carriage returns" bash -c "! grep -q $'\r' '$progress/log'"
done
# A disc (a block device, its size known once it is opened) shows how far
# its check has come as an image file does; the check is held stopped once
# it has the device open, as above.
hold_reading() {  # DEVICE PID
  local pid fd
  while running "$2"; do
    for pid in $(pgrep -u "$(id -u)" -x instalar_medium); do
      for fd in /proc/"$pid"/fd/*; do
        if [ "$(readlink "$fd" 2>/dev/null)" = "$1" ]; then
          kill -STOP "$pid" && sleep 1.5 && kill -CONT "$pid"
          return 0
        fi
      done
    done
    sleep 0.01
  done
  return 1
}
if loop=$(losetup -f --show -r "$ref/new.iso" 2>/dev/null); then
  rm -rf "$progress" && mkdir -p "$progress"
  bash "$build" --check "$loop" >"$progress/log" 2>&1 &
  job=$!
  held=0
  hold_reading "$loop" "$job" && held=1
  status=0
  wait "$job" || status=$?
  losetup -d "$loop"
  check "--check of a block device: held while reading" test $held = 1
  check_eq "--check of a block device: whole" 0 "$status"
  check "--check of a block device: progress in steps of 10% at most" steps_of_ten "$progress/log"
else
  skip_case loop "--check of a block device" "no loop device here"
fi
# Steps of a few milliseconds: nothing told, into a pipe or a file.
rm -rf "$progress" && mkdir -p "$progress"
bash "$build" --launcher "$launcher" --setups "$small" --out "$progress/medio.iso" --folder "$progress/usb" 2>&1 |
  cat >"$progress/log"
check "a small medium into a pipe: made" test -f "$progress/medio.iso" -a -d "$progress/usb"
check_eq "a small medium into a pipe: no progress lines" "" "$(grep -E '[0-9]+%' "$progress/log" || true)"
# A terminal: one line, rewritten.
rm -rf "$progress" && mkdir -p "$progress"
script -qec "$(printf '%q ' bash "$build" --launcher "$launcher" --setups "$big" --out "$progress/medio.iso")" \
  /dev/null </dev/null >"$progress/tty" 2>&1 &
job=$!
hold_writing "$progress" "$job" || true
wait "$job" || true
check "a terminal: one line rewritten with a carriage return" grep -qP '\r[^\n]' "$progress/tty"
check "a terminal: the line has the percent, MB/s and the time left" bash -c "tr '\r' '\n' <'$progress/tty' |
  grep -E '[0-9]+(\.[0-9]+)?%' | grep -F 'MB/s' | grep -qE '[0-9]+:[0-9]{2}|[0-9]+ ?s\b|[0-9]+ ?min'"

finish
