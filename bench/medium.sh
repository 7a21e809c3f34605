#!/usr/bin/env bash
# Building a medium image from about 1 GB of setup files, against copying
# the same files with cp, in the same run, in turns (A B A B ...).
#
#   bash bench/medium.sh
#
# The setups are random data (nothing to gain from sparse files or
# compression): four setup.exe of 1 MiB and data files of 64 to 256 MiB,
# 1 GiB in all, made once in build/bench/medium/setups. Each build and each
# copy writes to build/bench/medium/out and ends with sync, so both pay for
# the data reaching the disk; the result is removed after each turn. A first
# round warms the page cache and is not counted. MEDIUM_PAIRS sets the
# number of pairs (default 5).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
. tools/packages.sh
need_packages xorriso coreutils

pairs=${MEDIUM_PAIRS:-5}
bench=$root/build/bench/medium
setups=$bench/setups
out=$bench/out
results=$bench/results.txt
mkdir -p "$bench"

launcher=$root/build/windows/instalar.exe
if [ ! -f "$launcher" ]; then
  cmake --preset windows >/dev/null
  cmake --build --preset windows --target instalar >/dev/null
fi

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

now_us() { echo $(($(date +%s%N) / 1000)); }
image() {
  SOURCE_DATE_EPOCH=1700000000 bash medium/build.sh --setups "$setups" --launcher "$launcher" \
    --out "$out/medio.iso" >/dev/null
  sync -f "$out"
}
copy() {
  cp -R "$setups" "$out/copy"
  sync -f "$out"
}
measure() {  # COMMAND: prints microseconds
  rm -rf "$out" && mkdir -p "$out" && sync -f "$out"
  local start
  start=$(now_us)
  "$1"
  echo $(($(now_us) - start))
}

echo "Measuring $pairs pairs of image build and cp over $((bytes / 1048576)) MiB..."
measure image >/dev/null
measure copy >/dev/null
: >"$results"
for ((pair = 1; pair <= pairs; pair++)); do
  a=$(measure image)
  b=$(measure copy)
  echo "$a $b" >>"$results"
done
rm -rf "$out"

# Medians; the ratio is each pair's, with the lowest and highest pair.
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratios=$(awk '{ printf "%.4f\n", $1 / $2 }' "$results" | sort -g)
image_s=$(awk '{ print $1 / 1e6 }' "$results" | median)
copy_s=$(awk '{ print $2 / 1e6 }' "$results" | median)
ratio=$(median <<<"$ratios")
printf 'medium image build, %d MiB: %.2f s; cp of the same files: %.2f s\n' $((bytes / 1048576)) "$image_s" "$copy_s"
printf 'image / cp: %.2f [%.2f..%.2f] over %d pairs; goal <= 1.30: %s\n' "$ratio" "$(head -n 1 <<<"$ratios")" \
  "$(tail -n 1 <<<"$ratios")" "$pairs" "$(awk -v r="$ratio" 'BEGIN { print (r <= 1.30) ? "met" : "MISSED" }')"
