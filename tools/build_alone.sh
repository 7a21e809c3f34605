#!/usr/bin/env bash
# Builds each program and library of the presets named, one at a time,
# each from a clean build folder and at a parallelism far above the cores:
# a target that uses a generated file (the artwork, a resource, a copied
# fixture) without depending on the rule that makes it then fails every
# time, where a whole build at the usual parallelism passes by luck.
#   build_alone.sh PRESET...    (build/alone/PRESET, removed when it passes)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(($(nproc) * 4))
status=0
for preset in "$@"; do
  folder=build/alone/$preset
  rm -rf "$folder"
  mkdir -p build/alone
  cmake --preset "$preset" -B "$folder" >"$folder.log" 2>&1 || {
    echo "FAIL $preset: could not configure"; cat "$folder.log"; status=1; continue
  }
  # Every linked output: executables and static libraries.
  mapfile -t outputs < <(ninja -C "$folder" -t targets all |
    sed -n 's/^\([^:]*\): \(C\|CXX\)_\(EXECUTABLE\|STATIC_LIBRARY\)_LINKER.*/\1/p' | sort)
  [ ${#outputs[@]} -gt 0 ] || { echo "FAIL $preset: no target found"; status=1; continue; }
  failed=0
  for output in "${outputs[@]}"; do
    ninja -C "$folder" -t clean >/dev/null
    if ! ninja -C "$folder" -j "$jobs" "$output" >"$folder.out" 2>&1; then
      echo "FAIL $preset: $output does not build alone from a clean folder:"
      grep -A12 '^FAILED' "$folder.out" | head -n 30
      failed=1
    fi
  done
  if [ $failed = 0 ]; then
    echo "ok   $preset: ${#outputs[@]} targets, each built alone from a clean folder with -j $jobs"
    rm -rf "$folder" "$folder.log" "$folder.out"
  else
    status=1
  fi
done
exit $status
