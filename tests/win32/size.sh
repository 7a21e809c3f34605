#!/usr/bin/env bash
# The Windows launcher stays small on every release that builds it: at most
# 400 KiB, with the opaque logos as 8-bit bitmaps with a palette and the
# bullets, which have transparency, as 32-bit bitmaps with alpha. A newer
# ImageMagick that words its answers otherwise must not turn the logos into
# 32-bit pictures four times their size.
# usage: size.sh EXE ARTWORK_FOLDER
set -euo pipefail
exe=$1 artwork=$2
status=0
size=$(stat -c %s "$exe")
if [ "$size" -le $((400 * 1024)) ]; then
  echo "ok   instalar.exe: $size bytes"
else
  echo "FAIL instalar.exe: $size bytes, more than 400 KiB"
  status=1
fi

le() {  # FILE OFFSET BYTES: an unsigned little-endian number
  od -An -tu"$3" -j"$2" -N"$3" --endian=little "$1" | tr -d ' '
}
for row in logo_product:8 logo_maker:8 bullet_inactive:32 bullet_active:32; do
  name=${row%%:*} depth=${row##*:} bmp=$artwork/${row%%:*}.bmp
  bits=$(le "$bmp" 28 2)
  pixels=$(le "$bmp" 10 4)   # where the pixels start: after the header and any palette
  header=$(le "$bmp" 14 4)
  palette=$((pixels - 14 - header))
  if [ "$bits" != "$depth" ]; then
    echo "FAIL $name.bmp: $bits bits a pixel, $depth expected"
    status=1
  elif [ "$depth" = 8 ] && [ "$palette" -lt 4 ]; then
    echo "FAIL $name.bmp: 8 bits a pixel with no palette"
    status=1
  else
    echo "ok   $name.bmp: $bits bits a pixel$([ "$depth" = 8 ] && echo ", a palette of $((palette / 4)) colours")"
  fi
done
exit $status
