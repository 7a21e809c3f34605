#!/usr/bin/env bash
# The options as --help prints them (where they are first written down,
# medium/src/options.cpp) and as the reference documents them (the options
# table of docs/medium.md) are the same set, and --help points to the
# reference.
#   help_docs_test.sh PROGRAM DOCS/MEDIUM.MD
set -euo pipefail
export LC_ALL=C.UTF-8
program=$1 reference=$2

help=$("$program" --help)
# An option is named at the start of a line of the list: "  --out FILE.iso".
mapfile -t in_help < <(printf '%s\n' "$help" | grep -oE '^  (-h, )?--[a-z][a-z-]*' | grep -oE -- '--[a-z-]+' | sort -u)
# Each row of the reference's table begins with the option: "| `--out FILE.iso` |".
mapfile -t in_reference < <(grep -oE '^\| `--[a-z][a-z-]*' "$reference" | grep -oE -- '--[a-z-]+' | sort -u)
# Options named only in the text of another's line (--password-file) count too.
mapfile -t named_in_help < <(printf '%s\n' "$help" | grep -oE -- '--[a-z][a-z-]*' | sort -u)

failed=0
[ ${#in_help[@]} -ge 10 ] || { echo "FAIL --help lists only ${#in_help[@]} options: ${in_help[*]}"; failed=1; }
for option in "${named_in_help[@]}"; do
  if ! printf '%s\n' "${in_reference[@]}" | grep -qxF -- "$option"; then
    echo "FAIL $option is in --help but has no row in the options table of $reference"
    failed=1
  fi
done
for option in "${in_reference[@]}"; do
  if ! printf '%s\n' "${named_in_help[@]}" | grep -qxF -- "$option"; then
    echo "FAIL $option has a row in $reference but --help does not name it"
    failed=1
  fi
done
if ! printf '%s\n' "$help" | grep -qF docs/medium.md; then
  echo "FAIL --help does not point to docs/medium.md"
  failed=1
fi
[ $failed = 0 ] && echo "ok   ${#named_in_help[@]} options, the same in --help and $reference"
exit $failed
