#!/usr/bin/env bash
# The options as --help prints them (where they are first written down,
# medium/src/cli/options.cpp) and as the reference documents them (the options
# table of docs/medium.md) are the same set, each with the same meaning,
# word for word; --help points to the reference; --version prints the
# version the sources give.
#   help_docs_test.sh PROGRAM DOCS/MEDIUM.MD
set -euo pipefail
export LC_ALL=C.UTF-8
program=$1 reference=$2

help=$("$program" --help)
# An option is named at the start of a line of the list: "  --out FILE.iso".
mapfile -t in_help < <(printf '%s\n' "$help" | grep -oE '^  (-h, )?--[a-z][a-z0-9-]*' | grep -oE -- '--[a-z0-9-]+' | sort -u)
# Each row of the reference's table begins with the option: "| `--out FILE.iso` |".
mapfile -t in_reference < <(grep -oE '^\| `(-h`, `)?--[a-z][a-z0-9-]*' "$reference" | grep -oE -- '--[a-z0-9-]+' | sort -u)
# Options named only in the text of another's line (--password-file) count too.
mapfile -t named_in_help < <(printf '%s\n' "$help" | grep -oE -- '--[a-z][a-z0-9-]*' | sort -u)

failed=0
# grep reads all it is given (no -q): under pipefail, a grep that quits at
# the first match can fail the printf that feeds it.
[ ${#in_help[@]} -ge 10 ] || { echo "FAIL --help lists only ${#in_help[@]} options: ${in_help[*]}"; failed=1; }
for option in "${named_in_help[@]}"; do
  if ! printf '%s\n' "${in_reference[@]}" | grep -xF -- "$option" >/dev/null; then
    echo "FAIL $option is in --help but has no row in the options table of $reference"
    failed=1
  fi
done
for option in "${in_reference[@]}"; do
  if ! printf '%s\n' "${named_in_help[@]}" | grep -xF -- "$option" >/dev/null; then
    echo "FAIL $option has a row in $reference but --help does not name it"
    failed=1
  fi
done
if ! printf '%s\n' "$help" | grep -F docs/medium.md >/dev/null; then
  echo "FAIL --help does not point to docs/medium.md"
  failed=1
fi

# Each option's meaning: in --help the text beside it and the lines under
# it, in the reference its row's second cell; markup and line breaks aside,
# the same words.
meanings_in_help() {
  awk '
    function put() { if (name != "") { gsub(/ +/, " ", text); sub(/ $/, "", text); print name "\t" text } name = "" }
    /^  (-h, )?--[a-z]/ {
      put()
      line = substr($0, 3)
      at = index(line, "  ")
      if (at == 0) { name = line; text = "" } else { name = substr(line, 1, at - 1); text = substr(line, at) }
      sub(/^ +/, "", text)
      next
    }
    /^                    / && name != "" { sub(/^ +/, "", $0); text = text " " $0; next }
    { put() }
    END { put() }' <<<"$help" | LC_ALL=C sort
}
meanings_in_reference() {
  grep -E '^\| `(-h`, `)?--[a-z]' "$reference" | sed -E '
    s/\\\|/\x01/g
    s/^\| *([^|]*[^ |]) *\| *(.*[^ |]) *\| *$/\1\t\2/
    s/\[([^]]*)\]\([^)]*\)/\1/g
    s/`|\*\*//g
    s/\x01/|/g
    s/ +/ /g' | LC_ALL=C sort
}
while IFS=$'\t' read -r name text; do
  documented=$(meanings_in_reference | awk -F'\t' -v name="$name" '$1 == name { print $2 }')
  if [ -z "$documented" ]; then
    echo "FAIL \"$name\" (as --help names it) has no row of that name in $reference"
    failed=1
  elif [ "$documented" != "$text" ]; then
    echo "FAIL $name means another thing in $reference than in --help:"
    echo "     --help:    $text"
    echo "     reference: $documented"
    failed=1
  fi
done < <(meanings_in_help)
compared=$(meanings_in_help | wc -l)
[ "$compared" -ge 10 ] || { echo "FAIL only $compared meanings read from --help"; failed=1; }

# The version the build recorded: the project's, and the commit when the
# sources are a checkout of their own.
source_dir=$(cd "$(dirname "$reference")/.." && pwd -P)
version=$(sed -nE 's/^project\(instalar VERSION ([0-9.]+) .*/\1/p' "$source_dir/CMakeLists.txt")
expected="instalar $version"
if top=$(git -C "$source_dir" rev-parse --show-toplevel 2>/dev/null) && [ "$(cd "$top" && pwd -P)" = "$source_dir" ]; then
  expected+=" (commit $(git -C "$source_dir" rev-parse --short=12 HEAD))"
fi
printed=$("$program" --version)
if [ -z "$version" ] || [ "$printed" != "$expected" ]; then
  echo "FAIL --version printed \"$printed\", where the sources give \"$expected\""
  failed=1
fi

[ $failed = 0 ] && echo "ok   ${#named_in_help[@]} options, the same in --help and $reference, $compared with the same meaning; $printed"
exit $failed
