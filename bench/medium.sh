#!/usr/bin/env bash
# The medium builder against what the disk and a core allow, side by side in
# the same run, in turns (A B C ... A B C ...): building an image and a
# folder against copying the same files with cp and making an image with
# xorriso (no checksums); checking an image, a block device and a folder
# against reading the medium with dd iflag=direct and hashing its largest
# file on one core; a folder of 20,000 small files against cp -r; on all
# cores and on two; and the builder's peak memory.
#
#   bash bench/medium.sh
#
# MEDIUM_SIZES: the sets of setups, in GiB, "1 4" by default (1: four
# setup.exe of 1 MiB and six data files of 64 to 256 MiB; 4: four setup.exe
# of 1 MiB and eight data files of 512 MiB). MEDIUM_CORES: "all 2" by
# default; 2 runs every turn under taskset -c 0,1. MEDIUM_PAIRS: rounds of
# each (default 5), after one that is not counted. MEDIUM_MANY=0 leaves out
# the 20,000 small files.
#
# The setups are random data (nothing to gain from sparse files or
# compression), made once under build/bench/medium. Each turn that writes,
# writes to build/bench/medium/out and ends with sync, so that it pays for
# its data reaching the disk; the result is removed after each turn. Where
# the system allows it (root), the page cache is dropped before each turn,
# so that each also reads its sources from the disk.
#
# Before each turn, what it reads is read once, untimed (see prime below),
# and then the page cache dropped.
#
# Turns, for each set:
#   out          bash medium/build.sh --out (read-back check included)
#   cp           cp -R of the same files
#   xorriso      xorriso -as mkisofs -J -R (no checksums)
#   folder       bash medium/build.sh --folder (copy, flush, read back)
#   check        --check of an image made first, its checksum beside it
#   check_disc   --check of the same image without it, as a disc is checked
#   check_dev    --check of a read-only loop device of it (root and a loop
#                device only)
#   check_dir    --check of a folder made first
#   dd           dd iflag=direct bs=4M of the image
#   dd_dev       the same of the loop device
#   dd_dir       the same of each of the folder's files, one after the other
# A check's limit is the slower of its dd and the SHA-256 of the medium's
# largest file on one core (`openssl speed -evp sha256`, 4 MiB blocks).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
. tools/packages.sh
need_packages xorriso coreutils util-linux time cmake ninja-build g++ libisofs-dev libssl-dev libxxhash-dev \
  pkg-config

pairs=${MEDIUM_PAIRS:-5}
sizes=${MEDIUM_SIZES:-1 4}
core_sets=${MEDIUM_CORES:-all 2}
bench=$root/build/bench/medium
out=$bench/out
results=$bench/results
mkdir -p "$bench"
rm -rf "$results" && mkdir -p "$results"

launcher=$root/build/windows/instalar.exe
if [ ! -f "$launcher" ]; then
  cmake --preset windows >/dev/null
  cmake --build --preset windows --target instalar >/dev/null
fi
# The builder, brought up to date before anything is timed.
bash medium/build.sh --help >/dev/null
# The image writer alone, built as the linux preset builds it, for its
# memory.
cmake -S . -B "$bench/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DINSTALAR_WARNINGS_AS_ERRORS=ON \
  -DINSTALAR_TESTS=OFF >/dev/null
cmake --build "$bench/build" --target medium_image_tool >/dev/null
tool=$bench/build/medium_image_tool

random_file() {  # PATH MIB SEED
  openssl enc -aes-128-ctr -nosalt -pass "pass:bench$3" -in <(head -c "$2M" /dev/zero) -out "$1" 2>/dev/null
}
setups_of() {  # GIB: the folder of that set, made once
  local gib=$1 setups n=0 size
  setups=$bench/setups
  [ "$gib" = 1 ] || setups=$bench/setups$gib
  if [ ! -f "$setups/.complete" ]; then
    echo "Making $gib GiB of setup files..." >&2
    rm -rf "$setups"
    local folders=(Orbalix20 Quendra20 Velsari20 Setup) data
    for folder in "${folders[@]}"; do
      mkdir -p "$setups/Install/$folder"
      head -c 1M /dev/urandom >"$setups/Install/$folder/setup.exe"
    done
    case $gib in
      1) data=(256 192 128 64 256 124) ;;  # 1 GiB less the four setups
      *) data=() && for ((n = 0; n < gib * 2; n++)); do data+=(512); done ;;
    esac
    n=0
    for size in "${data[@]}"; do
      random_file "$setups/Install/${folders[n % 4]}/data$n.cab" "$size" "$n"
      n=$((n + 1))
    done
    touch "$setups/.complete"
  fi
  echo "$setups"
}

# 4.5 GiB of setups that take no room: the writer's memory does not depend
# on what the bytes are.
sparse=$bench/sparse
if [ ! -f "$sparse/.complete" ]; then
  rm -rf "$sparse"
  for folder in Orbalix20 Quendra20 Velsari20; do
    mkdir -p "$sparse/Install/$folder"
    truncate -s 1536M "$sparse/Install/$folder/data.cab"
    head -c 1M /dev/urandom >"$sparse/Install/$folder/setup.exe"
  done
  touch "$sparse/.complete"
fi

# 20,000 small files of 1 to 4 KiB in 20 folders, and the four setups.
many=$bench/many
if [ "${MEDIUM_MANY:-1}" != 0 ] && [ ! -f "$many/.complete" ]; then
  rm -rf "$many"
  for folder in Orbalix20 Quendra20 Velsari20 Setup; do
    mkdir -p "$many/Install/$folder"
    head -c 64K /dev/urandom >"$many/Install/$folder/setup.exe"
  done
  python3 -c '
import os, random, sys
random.seed(1)
for i in range(20000):
    folder = os.path.join(sys.argv[1], "Docs", "d%02d" % (i // 1000))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "f%05d.txt" % i), "wb") as f:
        f.write(random.randbytes(random.randint(1024, 4096)))' "$many"
  touch "$many/.complete"
fi

cold=no
drop_caches() {
  sync
  if [ -w /proc/sys/vm/drop_caches ] && echo 3 >/proc/sys/vm/drop_caches 2>/dev/null; then cold=yes; fi
}
now_us() { echo $(($(date +%s%N) / 1000)); }
pin=()
# The builder's peak memory of each turn, in KiB, the largest kept.
peak() {  # NAME ARGUMENTS...: bash medium/build.sh ARGUMENTS...
  local name=$1 kib old
  shift
  SOURCE_DATE_EPOCH=1700000000 "${pin[@]}" /usr/bin/time -f %M -o "$results/rss.tmp" \
    bash medium/build.sh "$@" >/dev/null 2>&1
  kib=$(tail -n 1 "$results/rss.tmp")
  old=$(cat "$results/rss.$name" 2>/dev/null || true)
  if [ "$kib" -gt "${old:-0}" ]; then echo "$kib" >"$results/rss.$name"; fi
}
builder() {  # ARGUMENTS...
  SOURCE_DATE_EPOCH=1700000000 bash medium/build.sh --setups "$setups" --launcher "$launcher" "$@" >/dev/null
}
t_out() {
  peak "out.$gib" --setups "$setups" --launcher "$launcher" --out "$out/medio.iso"
  sync -f "$out"
}
t_cp() {
  "${pin[@]}" cp -R "$setups" "$out/copy"
  sync -f "$out"
}
t_xorriso() {
  "${pin[@]}" xorriso -as mkisofs -quiet -J -R -o "$out/x.iso" "$setups" 2>/dev/null
  sync -f "$out"
}
t_folder() {
  peak "folder.$gib" --setups "$setups" --launcher "$launcher" --folder "$out/usb"
  sync -f "$out"
}
check() { peak "check.$gib" --check "$1"; }
t_check() { check "$checked"; }
t_check_disc() { check "$disc"; }
t_check_dev() { check "$device"; }
t_check_dir() { check "$checked_dir"; }
t_dd() { "${pin[@]}" dd if="$checked" of=/dev/null iflag=direct bs=4M status=none; }
t_dd_dev() { "${pin[@]}" dd if="$device" of=/dev/null iflag=direct bs=4M status=none; }
t_dd_dir() {
  find "$checked_dir" -type f -print0 | sort -z |
    xargs -0 -I{} "${pin[@]}" dd if={} of=/dev/null iflag=direct bs=4M status=none
}
t_many_folder() {
  SOURCE_DATE_EPOCH=1700000000 "${pin[@]}" bash medium/build.sh --setups "$many" --launcher "$launcher" \
    --folder "$out/usb" >/dev/null
  sync -f "$out"
}
t_many_cp() {
  "${pin[@]}" cp -r "$many" "$out/copy"
  sync
}
# What a turn reads, read once before it, untimed: the disk here is virtual,
# and its host keeps what was read last in a cache of its own, which the
# guest's drop_caches does not empty. Without this, a turn that follows
# others reading the same files would be served from that cache, and one
# that follows turns reading something else would not; each turn now
# starts alike.
prime() {  # TURN
  local what
  case $1 in
    out | cp | xorriso | folder) what=$setups ;;
    check | check_disc | check_dev | dd | dd_dev) what=$checked ;;
    check_dir | dd_dir) what=$checked_dir ;;
    many_folder | many_cp) what=$many ;;
  esac
  find "$what" -type f -print0 | xargs -0 cat >/dev/null
}
measure() {  # TURN: prints microseconds
  rm -rf "$out" && mkdir -p "$out" && sync -f "$out"
  prime "$1"
  drop_caches
  local start
  start=$(now_us)
  "t_$1"
  echo $(($(now_us) - start))
}
rounds() {  # FILE TURN...: one line of microseconds a round, a first round not counted
  local file=$1 line turn pair
  shift
  echo "$*" >"$file"
  for turn in "$@"; do measure "$turn" >/dev/null; done
  for ((pair = 1; pair <= pairs; pair++)); do
    line=
    for turn in "$@"; do line+="$(measure "$turn") "; done
    echo "$line" >>"$file"
  done
  rm -rf "$out"
}

device=
detach() { [ -z "$device" ] || losetup -d "$device" 2>/dev/null || true; }
trap detach EXIT

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
echo "Measuring $pairs rounds of each (load average $load_before)..."
for gib in $sizes; do
  setups=$(setups_of "$gib")
  checked=$bench/checked$gib/medio.iso
  disc=$bench/disc$gib/medio.iso
  checked_dir=$bench/checked$gib/usb
  rm -rf "$bench/checked$gib" "$bench/disc$gib" && mkdir -p "$bench/checked$gib" "$bench/disc$gib"
  builder --out "$checked" 2>"$results/made.log" || { cat "$results/made.log" >&2 && exit 1; }
  builder --folder "$checked_dir" 2>"$results/made.log" || { cat "$results/made.log" >&2 && exit 1; }
  ln "$checked" "$disc"
  detach
  device=
  turns=(out cp xorriso folder check check_disc check_dir dd dd_dir)
  if [ "$(id -u)" = 0 ] && { device=$(losetup -r --direct-io=on -f --show "$checked" 2>/dev/null) ||
    device=$(losetup -r -f --show "$checked" 2>/dev/null); }; then
    turns+=(check_dev dd_dev)
  else
    device=
    echo "No loop device (root and /dev/loop-control needed): the block device is not measured."
  fi
  for cores in $core_sets; do
    pin=()
    [ "$cores" = all ] || pin=(taskset -c "$(seq -s, 0 $((cores - 1)))")
    echo "  $gib GiB, $cores cores..."
    rounds "$results/$gib.$cores" "${turns[@]}"
  done
  largest=$(find "$setups" -type f -printf '%s\n' | sort -n | tail -n 1)
  echo "$largest" >"$results/largest.$gib"
  stat -c %s "$checked" >"$results/image.$gib"
  find "$setups" -type f ! -name .complete -printf '%s\n' | awk '{ s += $1 } END { printf "%.0f\n", s }' \
    >"$results/bytes.$gib"
  detach
  device=
done
if [ "${MEDIUM_MANY:-1}" != 0 ]; then
  for cores in $core_sets; do
    pin=()
    [ "$cores" = all ] || pin=(taskset -c "$(seq -s, 0 $((cores - 1)))")
    echo "  20,000 small files, $cores cores..."
    rounds "$results/many.$cores" many_folder many_cp
  done
fi
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# Peak memory of the writer alone: the 4.5 GiB image (to /dev/null: where
# the bytes go does not change what is held).
sparse_kib=$(/usr/bin/time -f '%M' "$tool" write "$sparse" /dev/null 1700000000 2>&1 >/dev/null | tail -n 1)
# What one core hashes with the library the builder uses (OpenSSL's
# libcrypto), in bytes a second.
sha256_bps=$(openssl speed -evp sha256 -bytes 4194304 -seconds 2 2>/dev/null |
  awk '$1 == "sha256" { sub(/k$/, "", $2); printf "%.0f\n", $2 * 1000 }')

# Medians; each ratio is one round's, with the lowest and highest round.
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
column() {  # FILE NAME: that turn's microseconds, a line a round
  awk -v n="$2" 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == n) c = i; next } c { print $c }' "$1"
}
seconds() { column "$1" "$2" | awk '{ print $1 / 1e6 }' | median; }
summary() {  # RATIOS (a line each): "median [lowest..highest]"
  local sorted
  sorted=$(sort -g)
  printf '%.2f [%.2f..%.2f]' "$(median <<<"$sorted")" "$(head -n 1 <<<"$sorted")" "$(tail -n 1 <<<"$sorted")"
}
verdict() {  # RATIO OP GOAL
  awk -v r="$1" -v g="$3" -v op="$2" 'BEGIN { ok = (op == "<=") ? r <= g : r >= g; print ok ? "met" : "MISSED" }'
}
time_line() {  # FILE NAME TURN BASE BASE_NAME GOAL: TURN's time / BASE's, at most GOAL
  local ratios ratio
  ratios=$(paste <(column "$1" "$3") <(column "$1" "$4") | awk '{ printf "%.4f\n", $1 / $2 }')
  ratio=$(median <<<"$ratios")
  printf '  %-30s %6.2f s  %-14s %6.2f s  %s   goal <= %.2f: %s\n' "$2" "$(seconds "$1" "$3")" "/ $5" \
    "$(seconds "$1" "$4")" "$(summary <<<"$ratios")" "$6" "$(verdict "$ratio" "<=" "$6")"
}
check_line() {  # FILE NAME TURN DD LARGEST: the limit's time / the check's, at least 0.9
  local sha ratios ratio
  sha=$(awk -v b="$5" -v r="$sha256_bps" 'BEGIN { printf "%.0f\n", b / r * 1e6 }')
  ratios=$(paste <(column "$1" "$3") <(column "$1" "$4") |
    awk -v s="$sha" '{ l = ($2 > s) ? $2 : s; printf "%.4f\n", l / $1 }')
  ratio=$(median <<<"$ratios")
  printf '  %-30s %6.2f s  %-14s %6.2f s  %s   goal >= 0.90: %s\n' "$2" "$(seconds "$1" "$3")" \
    "limit" "$(awk -v d="$(seconds "$1" "$4")" -v s="$sha" 'BEGIN { print (d > s / 1e6) ? d : s / 1e6 }')" \
    "$(summary <<<"$ratios")" "$(verdict "$ratio" ">=" 0.9)"
}
has() { head -n 1 "$1" | tr ' ' '\n' | grep -qx "$2"; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }

echo
echo "medium builder, $pairs rounds, output synced, page cache dropped before each turn: $cold"
echo "load average before: $load_before, after: $load_after"
echo "SHA-256 on one core: $((sha256_bps / 1000000)) MB/s; a check's limit is the slower of its dd and that" \
  "for the largest file"
for gib in $sizes; do
  largest=$(cat "$results/largest.$gib")
  for cores in $core_sets; do
    file=$results/$gib.$cores
    echo "$gib GiB ($(($(cat "$results/bytes.$gib") / 1048576)) MiB, largest file $((largest / 1048576)) MiB)," \
      "$cores cores:"
    time_line "$file" "--out" out xorriso xorriso 1.0
    time_line "$file" "--out" out cp "cp -R" 2.0
    time_line "$file" "--folder" folder cp "cp -R" 1.5
    check_line "$file" "--check of an image" check dd "$largest"
    # Its checksum beside it is one SHA-256 of the whole image, which one
    # core takes alone: against that limit too.
    check_line "$file" "  the same, by the image's hash" check dd "$(cat "$results/image.$gib")"
    check_line "$file" "  the same, no checksum beside" check_disc dd "$largest"
    if has "$file" check_dev; then check_line "$file" "--check of a block device" check_dev dd_dev "$largest"; fi
    check_line "$file" "--check of a folder" check_dir dd_dir "$largest"
  done
  for name in out folder check; do
    [ -f "$results/rss.$name.$gib" ] || continue
    kib=$(cat "$results/rss.$name.$gib")
    printf '  peak memory, --%s, %s GiB: %s   goal < 100 MiB: %s\n' "$name" "$gib" "$(mib "$kib")" \
      "$(awk -v k="$kib" 'BEGIN { print (k < 102400) ? "met" : "MISSED" }')"
  done
done
if [ "${MEDIUM_MANY:-1}" != 0 ]; then
  for cores in $core_sets; do
    echo "20,000 small files, $cores cores:"
    time_line "$results/many.$cores" "--folder" many_folder many_cp "cp -r" 3.0
  done
fi
printf 'image writer alone, peak memory, 4.5 GiB image: %s   goal < 100 MiB: %s\n' "$(mib "$sparse_kib")" \
  "$(awk -v k="$sparse_kib" 'BEGIN { print (k < 102400) ? "met" : "MISSED" }')"
