#!/usr/bin/env bash
# Inside the guest that sticks_test.sh boots: on a stick of each file
# system, at its root and in a folder of it beside the user's files, the
# medium written, checked, replaced with --force, interrupted by SIGTERM and
# by SIGKILL mid-copy and run again, and damaged; on FAT, a file of 4 GiB
# refused before anything is written. Each case judges what is on the
# stick: `sha256sum -c` of its list, the setups' files, the user's files.
# usage: sticks_cases.sh BUILDER DATA DISK... (one empty disk for each file system)
. "$(dirname "$0")/lib.sh"
. "$tests_dir/skip.sh"
builder=$1 data=$2
shift 2
disks=("$@")
export SOURCE_DATE_EPOCH=1700000000
launcher=$data/instalar.exe
mnt=/mnt/stick
mkdir -p "$mnt"

# The setups: uno and dos (made by the host), and each of them with a
# file large enough that a run can be interrupted while it copies it.
big=Install/Grande/datos.cab
head -c $((64 << 20)) /dev/urandom >"$work/datos.cab"
for setups in uno dos; do
  cp -r "$data/$setups" "$work/$setups"
  mkdir -p "$work/$setups+/Install/Grande"
  cp -r "$data/$setups/." "$work/$setups+/"
  cp "$work/datos.cab" "$work/$setups+/$big"
done
# FAT holds no file of 4 GiB: a sparse one costs nothing here.
cp -r "$data/uno" "$work/enorme"
mkdir -p "$work/enorme/Install/Grande"
truncate -s 4G "$work/enorme/$big"

medium() {  # LOG ARGUMENT...: the builder's status; its output in LOG
  local log=$1 status=0
  shift
  # A check goes by the medium's own list.
  [ "$1" = --check ] || set -- --launcher "$launcher" "$@"
  "$builder" "$@" >"$log" 2>&1 </dev/null || status=$?
  echo "$status"
}
files_of() {  # DIR: each file but the medium's own three and the temporaries, with its SHA-256
  (cd "$1" && find . \( -path "./System Volume Information" -o -path "./.*.instalar-tmp.*" \) -prune -o \
    -type f ! -path ./instalar.exe \
    ! -path ./autorun.inf ! -path ./instalar.sha256 -print0 | LC_ALL=C sort -z | xargs -0r sha256sum)
}
user_files() {  # the user's files beside a folder medium, as they are; none at a stick's root
  [ "$target" != "$mnt" ] || return 0
  (cd "$mnt" && find Fotos notas.txt | LC_ALL=C sort && sha256sum Fotos/playa.jpg notas.txt) 2>&1
}
temporaries() {  # the builder's temporaries on the stick, at its top, and what each holds
  find "$mnt" -maxdepth 1 -name '.*.instalar-tmp.*' -print0 | xargs -0r find | LC_ALL=C sort
}
holds() {  # NAME TARGET SETUPS: the target holds the medium of SETUPS, whole, and nothing else
  check "$1: sha256sum -c of its list passes" bash -c 'cd "$0" && sha256sum -c --quiet instalar.sha256' "$2"
  check_eq "$1: exactly the setups' files" "$(files_of "$3")" "$(files_of "$2")"
  check "$1: the launcher" cmp "$launcher" "$2/instalar.exe"
}
# Starts the builder, waits until the copy of the large file has begun in
# its temporary, then sends SIGNAL; the builder's status is printed.
interrupted() {  # LOG SIGNAL TARGET ARGUMENT...
  local log=$1 signal=$2 target=$3 pid status=0 copy
  shift 3
  "$builder" --launcher "$launcher" "$@" >"$log" 2>&1 </dev/null &
  pid=$!
  copy="$(dirname "$target")/.$(basename "$target").instalar-tmp.*/$big"
  # A temporary appears inside a stick's root, not beside it.
  [ "$target" = "$mnt" ] && copy="$mnt/.stick.instalar-tmp.*/$big"
  until compgen -G "$copy" >/dev/null && [ "$(stat -c %s $copy)" -ge 1048576 ]; do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.01
  done
  kill -s "$signal" "$pid" 2>/dev/null || true
  wait "$pid" || status=$?
  echo "$status"
}

# name | the kernel's file system it needs | how it is made | how it is mounted ({D} the disk)
filesystems=(
  "FAT32|vfat|mkfs.vfat -F 32 {D}|mount -t vfat {D} $mnt"
  "exFAT|exfat|mkfs.exfat {D}|mount -t exfat {D} $mnt"
  "NTFS under ntfs3|ntfs3|mkfs.ntfs -Q -F {D}|mount -t ntfs3 {D} $mnt"
  "NTFS under ntfs-3g|fuseblk|mkfs.ntfs -Q -F {D}|ntfs-3g {D} $mnt"
  "exFAT under exfat-fuse|fuse|mkfs.exfat {D}|mount.exfat-fuse {D} $mnt"
)
# name | the target
layouts=(
  "a folder beside the user's files|$mnt/Medio"
  "the stick's root|$mnt"
)
i=0
for row in "${filesystems[@]}"; do
  IFS='|' read -r fs need make mount <<<"$row"
  disk=${disks[i]}
  i=$((i + 1))
  if ! grep -qw "$need" /proc/filesystems; then
    skip_case "$need" "$fs" "Debian's kernel $(uname -r) has no $need"
    continue
  fi
  ${make//\{D\}/$disk} >"$work/mkfs.log" 2>&1 || {
    check "$fs: made" bash -c 'cat "$0" && false' "$work/mkfs.log"
    continue
  }
  ${mount//\{D\}/$disk} >"$work/mount.log" 2>&1 || {
    check "$fs: mounted" bash -c 'cat "$0" && false' "$work/mount.log"
    continue
  }
  for layout in "${layouts[@]}"; do
    IFS='|' read -r where target <<<"$layout"
    name="$fs, $where"
    find "$mnt" -mindepth 1 -delete || true
    # The user's own files beside a folder; a stick's root takes a medium
    # only when it is empty.
    user=""
    if [ "$target" != "$mnt" ]; then
      mkdir "$mnt/Fotos" && echo "jpg" >"$mnt/Fotos/playa.jpg" && echo "del editor" >"$mnt/notas.txt"
      user=$(user_files)
    fi

    status=$(medium "$work/log" --setups "$work/uno" --folder "$target")
    check_eq "$name: written (status 0)" 0 "$status"
    [ "$status" = 0 ] || sed 's/^/     /' "$work/log"
    holds "$name: written" "$target" "$work/uno"
    check_eq "$name: written: the user's files as they were" "$user" "$(user_files)"

    status=$(medium "$work/log" --check "$target")
    check_eq "$name: --check passes it (status 0)" 0 "$status"
    check "$name: --check says ok" grep -q ": ok$" "$work/log"
    [ "$status" = 0 ] || sed 's/^/     /' "$work/log"

    status=$(medium "$work/log" --setups "$work/dos" --folder "$target" --force)
    check_eq "$name: --force over the earlier medium (status 0)" 0 "$status"
    [ "$status" = 0 ] || sed 's/^/     /' "$work/log"
    holds "$name: --force" "$target" "$work/dos"
    check_eq "$name: --force: the user's files as they were" "$user" "$(user_files)"
    check_eq "$name: --force: no temporary left" "" "$(temporaries)"

    # SIGTERM: the run cleans up after itself; the earlier medium stays.
    status=$(interrupted "$work/log" TERM "$target" --setups "$work/uno+" --folder "$target" --force)
    check_eq "$name: SIGTERM mid-copy ends the run by it" 143 "$status"
    holds "$name: after SIGTERM, the earlier medium" "$target" "$work/dos"
    check_eq "$name: after SIGTERM: the user's files as they were" "$user" "$(user_files)"
    check_eq "$name: after SIGTERM: no temporary left" "" "$(temporaries)"
    status=$(medium "$work/log" --setups "$work/uno+" --folder "$target" --force)
    check_eq "$name: after SIGTERM, run again (status 0)" 0 "$status"
    [ "$status" = 0 ] || sed 's/^/     /' "$work/log"
    holds "$name: after SIGTERM, run again" "$target" "$work/uno+"

    # SIGKILL: the temporary is left. Beside the target, the next run
    # removes it; inside a stick's root it is the user's to look at.
    status=$(interrupted "$work/log" KILL "$target" --setups "$work/dos+" --folder "$target" --force)
    check_eq "$name: SIGKILL mid-copy ends the run by it" 137 "$status"
    holds "$name: after SIGKILL, the earlier medium" "$target" "$work/uno+"
    check_eq "$name: after SIGKILL: the user's files as they were" "$user" "$(user_files)"
    left=$(find "$mnt" -maxdepth 1 -name '.*.instalar-tmp.*')
    check "$name: after SIGKILL: its temporary is left" test -n "$left"
    status=$(medium "$work/log" --setups "$work/dos+" --folder "$target" --force)
    if [ "$target" = "$mnt" ]; then
      check_eq "$name: after SIGKILL, run again: refused (status 2)" 2 "$status"
      check "$name: after SIGKILL, run again: names the temporary" grep -qF "$(basename "$left")" "$work/log"
      holds "$name: after SIGKILL, refused: the earlier medium" "$target" "$work/uno+"
      rm -rf "$left" || true
      status=$(medium "$work/log" --setups "$work/dos+" --folder "$target" --force)
    else
      check "$name: after SIGKILL, run again: says it removed the temporary" \
        grep -qF "removed $left, left by an interrupted run" "$work/log"
    fi
    check_eq "$name: after SIGKILL, run again (status 0)" 0 "$status"
    [ "$status" = 0 ] || sed 's/^/     /' "$work/log"
    holds "$name: after SIGKILL, run again" "$target" "$work/dos+"
    check_eq "$name: after SIGKILL, run again: the user's files as they were" "$user" \
  "$(user_files)"
    check_eq "$name: after SIGKILL, run again: no temporary left" "" "$(temporaries)"

    # Damage on the stick: a byte of a setup changed.
    printf 'X' | dd of="$target/Install/Orbalix20/setup.exe" bs=1 seek=100 conv=notrunc 2>/dev/null || true
    status=$(medium "$work/log" --check "$target")
    check_eq "$name: --check of a damaged setup: damage (status 1)" 1 "$status"
    check "$name: --check of a damaged setup: names it" grep -qF "Install/Orbalix20/setup.exe" "$work/log"

    if [ "$need" = vfat ]; then
      if [ "$target" = "$mnt" ]; then find "$mnt" -mindepth 1 -delete; else rm -rf "$target"; fi || true
      before=$(ls -A "$mnt")
      status=$(medium "$work/log" --setups "$work/enorme" --folder "$target")
      check_eq "$name: a file of 4 GiB: refused (status 2)" 2 "$status"
      check "$name: a file of 4 GiB: because FAT cannot hold it" \
        grep -qF "lies on FAT, which holds no file of 4294967296 bytes (2^32) or more" "$work/log"
      check "$name: a file of 4 GiB: named" grep -qF "$big" "$work/log"
      check_eq "$name: a file of 4 GiB: nothing written" "$before" "$(ls -A "$mnt")"
    fi
  done
  umount "$mnt" || check "$fs: unmounted" false
done
finish
