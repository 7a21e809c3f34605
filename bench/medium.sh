#!/usr/bin/env bash
# Building a medium image and a folder from about 1 GB of setup files,
# against copying the same files with cp and making an image with xorriso
# (no checksums), and checking the image against reading it with dd, in the
# same run, in turns (A B C ... A B C ...); and the image writer's peak
# memory for a 4.5 GiB image.
#
#   bash bench/medium.sh
#
# The setups are random data (nothing to gain from sparse files or
# compression): four setup.exe of 1 MiB and data files of 64 to 256 MiB,
# 1 GiB in all, made once in build/bench/medium/setups. Each turn writes to
# build/bench/medium/out and ends with sync, so each pays for its data
# reaching the disk; the result is removed after each turn. Where the
# system allows it (root), the page cache is dropped before each turn, so
# that each also reads its sources from the disk. A first round is not
# counted. MEDIUM_PAIRS sets the number of rounds (default 5).
#
# Measured: `bash medium/build.sh --out` (the builder as publishers call
# it, read-back check included), the image writer alone (medium_image_tool:
# medium/src/image/image.cpp on libisofs, no checks, listing or signing), `cp -R`,
# `xorriso -as mkisofs -J -R` (no checksums), `bash medium/build.sh
# --folder` (copy, flush, read back), `bash medium/build.sh --check` of an
# image (and of the same image without its checksum beside it, as a disc is
# checked), `dd iflag=direct bs=4M` of the same image; `bash
# medium/build.sh --folder` of 20,000 small files against `cp -r` and
# `sync` of the same (each file flushed and read back: the syncs must come
# in batches); and what one core hashes with SHA-256 (`openssl speed`), for
# reference.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
. tools/packages.sh
need_packages xorriso coreutils time cmake ninja-build g++ libisofs-dev libssl-dev pkg-config

pairs=${MEDIUM_PAIRS:-5}
bench=$root/build/bench/medium
setups=$bench/setups
sparse=$bench/sparse
out=$bench/out
results=$bench/results.txt
mkdir -p "$bench"

launcher=$root/build/windows/instalar.exe
if [ ! -f "$launcher" ]; then
  cmake --preset windows >/dev/null
  cmake --build --preset windows --target instalar >/dev/null
fi
# The image writer alone, built as the linux preset builds it.
cmake -S . -B "$bench/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DINSTALAR_WARNINGS_AS_ERRORS=ON \
  -DINSTALAR_TESTS=OFF >/dev/null
cmake --build "$bench/build" --target medium_image_tool >/dev/null
tool=$bench/build/medium_image_tool

if [ ! -f "$setups/.complete" ]; then
  echo "Making 1 GiB of setup files..."
  rm -rf "$setups"
  for folder in Orbalix20 Quendra20 Velsari20 Setup; do
    mkdir -p "$setups/Install/$folder"
    head -c 1M /dev/urandom >"$setups/Install/$folder/setup.exe"
  done
  # 1 GiB less the four setups, in files of 64 to 256 MiB.
  sizes=(256 192 128 64 256 124)
  n=0
  for size in "${sizes[@]}"; do
    folder=(Orbalix20 Quendra20 Velsari20 Setup)
    openssl enc -aes-128-ctr -nosalt -pass pass:bench$n -in <(head -c "${size}M" /dev/zero) \
      -out "$setups/Install/${folder[n % 4]}/data$n.cab" 2>/dev/null
    n=$((n + 1))
  done
  touch "$setups/.complete"
fi
bytes=$(find "$setups" -type f -name '*.*' ! -name .complete -printf '%s\n' | awk '{ s += $1 } END { printf "%.0f\n", s }')

# 4.5 GiB of setups that take no room: the writer's memory does not depend
# on what the bytes are.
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
if [ ! -f "$many/.complete" ]; then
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
builder() {
  SOURCE_DATE_EPOCH=1700000000 bash medium/build.sh --setups "$setups" --launcher "$launcher" \
    --out "$out/medio.iso" >/dev/null
  sync -f "$out"
}
writer() {
  "$tool" write "$setups" "$out/medio.iso" 1700000000
  sync -f "$out"
}
copy() {
  cp -R "$setups" "$out/copy"
  sync -f "$out"
}
mkisofs() {
  xorriso -as mkisofs -quiet -J -R -o "$out/x.iso" "$setups" 2>/dev/null
  sync -f "$out"
}
folder() {
  SOURCE_DATE_EPOCH=1700000000 bash medium/build.sh --setups "$setups" --launcher "$launcher" \
    --folder "$out/usb" >/dev/null
  sync -f "$out"
}
many_folder() {
  SOURCE_DATE_EPOCH=1700000000 bash medium/build.sh --setups "$many" --launcher "$launcher" \
    --folder "$out/usb" >/dev/null
  sync -f "$out"
}
many_copy() {
  cp -r "$many" "$out/copy"
  sync
}
# The image checked is made once, outside $out.
checked=$bench/checked/medio.iso
check() { bash medium/build.sh --check "$checked" >/dev/null 2>&1; }
direct() { dd if="$checked" of=/dev/null iflag=direct bs=4M status=none; }
# The same image without its checksum beside it, as a disc is checked: the
# files' hashes alone, spread over both cores.
disc=$bench/disc/medio.iso
check_disc() { bash medium/build.sh --check "$disc" >/dev/null 2>&1; }
measure() {  # COMMAND: prints microseconds
  rm -rf "$out" && mkdir -p "$out" && sync -f "$out"
  drop_caches
  local start
  start=$(now_us)
  "$1"
  echo $(($(now_us) - start))
}

rm -rf "$bench/checked" "$bench/disc" && mkdir -p "$bench/checked" "$bench/disc"
SOURCE_DATE_EPOCH=1700000000 bash medium/build.sh --setups "$setups" --launcher "$launcher" --out "$checked" >/dev/null
ln "$checked" "$disc"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
echo "Measuring $pairs rounds over $((bytes / 1048576)) MiB (load average $load_before)..."
commands=(builder writer copy mkisofs folder check direct check_disc many_folder many_copy)
for command in "${commands[@]}"; do measure "$command" >/dev/null; done
: >"$results"
for ((pair = 1; pair <= pairs; pair++)); do
  line=
  for command in "${commands[@]}"; do line+="$(measure "$command") "; done
  echo "$line" >>"$results"
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
rm -rf "$out"

# Peak memory of the writer: the 4.5 GiB image (to /dev/null: where the
# bytes go does not change what is held), and the 1 GiB one for reference.
peak_kib() {  # FOLDER
  /usr/bin/time -f '%M' "$tool" write "$1" /dev/null 1700000000 2>&1 >/dev/null | tail -n 1
}
sparse_kib=$(peak_kib "$sparse")
setups_kib=$(peak_kib "$setups")

# Medians; each ratio is one round's, with the lowest and highest round.
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
seconds_of() { awk -v c="$1" '{ print $c / 1e6 }' "$results" | median; }
ratio_line() {  # NAME COLUMN BASE_COLUMN BASE_NAME GOAL: COLUMN's time / BASE's, at most GOAL
  local ratios ratio
  ratios=$(awk -v c="$2" -v b="$3" '{ printf "%.4f\n", $c / $b }' "$results" | sort -g)
  ratio=$(median <<<"$ratios")
  printf '%-30s %6.2f s   / %s: %.2f [%.2f..%.2f]   goal <= %.2f: %s\n' "$1" "$(seconds_of "$2")" "$4" "$ratio" \
    "$(head -n 1 <<<"$ratios")" "$(tail -n 1 <<<"$ratios")" "$5" \
    "$(awk -v r="$ratio" -v g="$5" 'BEGIN { print (r <= g) ? "met" : "MISSED" }')"
}
image_bytes=$(stat -c %s "$checked")
echo "medium, $((bytes / 1048576)) MiB, $pairs rounds, output synced, page cache dropped before each turn: $cold"
echo "load average before: $load_before, after: $load_after"
ratio_line "bash medium/build.sh --out" 1 4 xorriso 1.0
ratio_line "bash medium/build.sh --out" 1 3 cp 1.8
ratio_line "image writer alone" 2 3 cp 1.3
ratio_line "bash medium/build.sh --folder" 5 3 cp 1.8
ratio_line "20,000 files, --folder" 9 10 "cp -r + sync" 3.0
printf '%-30s %6.2f s\n' "cp -R" "$(seconds_of 3)"
printf '%-30s %6.2f s\n' "xorriso -as mkisofs -J -R" "$(seconds_of 4)"
# A check's speed against dd's, each round's: dd's time / the check's.
speed_line() {  # NAME COLUMN GOAL
  local speeds speed
  speeds=$(awk -v c="$2" '{ printf "%.4f\n", $7 / $c }' "$results" | sort -g)
  speed=$(median <<<"$speeds")
  printf '%-30s %6.2f s, %4.0f MB/s: %.2f of dd [%.2f..%.2f]%s\n' "$1" "$(seconds_of "$2")" \
    "$(awk -v b="$image_bytes" -v s="$(seconds_of "$2")" 'BEGIN { print b / s / 1e6 }')" "$speed" \
    "$(head -n 1 <<<"$speeds")" "$(tail -n 1 <<<"$speeds")" \
    "$([ -z "$3" ] || awk -v r="$speed" -v g="$3" 'BEGIN { printf "   goal >= %.2f: %s", g, (r >= g) ? "met" : "MISSED" }')"
}
printf '%-30s %6.2f s, %4.0f MB/s\n' "dd iflag=direct bs=4M" "$(seconds_of 7)" \
  "$(awk -v b="$image_bytes" -v s="$(seconds_of 7)" 'BEGIN { print b / s / 1e6 }')"
speed_line "bash medium/build.sh --check" 6 0.8
speed_line "  the same, no checksum beside" 8 0.8
# What one core hashes, with the library the builder uses (OpenSSL's
# libcrypto), for reference.
sha256_mbs=$(openssl speed -evp sha256 -bytes 4194304 -seconds 2 2>/dev/null | awk '$1 == "sha256" { print int($2 / 1000) }')
printf '%-30s %6d MB/s a core (openssl speed -evp sha256, 4 MiB blocks)\n' "SHA-256" "$sha256_mbs"
printf 'image writer peak memory, 4.5 GiB image: %.1f MiB (1 GiB image: %.1f MiB); goal < 100 MiB: %s\n' \
  "$(awk -v k="$sparse_kib" 'BEGIN { print k / 1024 }')" "$(awk -v k="$setups_kib" 'BEGIN { print k / 1024 }')" \
  "$(awk -v k="$sparse_kib" 'BEGIN { print (k < 102400) ? "met" : "MISSED" }')"
