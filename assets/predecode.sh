#!/usr/bin/env bash
# Converts a picture of this folder, at build time, into a form the program
# shows without a picture decoder:
#   predecode.sh raw IN OUT [WxH]   for the Qt resources: a header of four
#       16-bit little-endian numbers (width, height, and the hot spot x, y of
#       a pointer, 0 for other pictures), then 32-bit pixels, rows top down,
#       each pixel blue, green, red, alpha (QImage::Format_ARGB32 on a
#       little-endian machine)
#   predecode.sh bmp IN OUT [WxH]   for the Windows resources: a bitmap
#       file, 8 bits a pixel with a palette of 256 colours for an opaque
#       picture, 32 bits with alpha for one with transparency
# WxH scales the picture to exactly that size first. Needs ImageMagick.
set -euo pipefail
export LC_ALL=C
# Some systems put wrappers ahead of the real tools; take ImageMagick from
# the system first.
export PATH="/usr/bin:/bin:$PATH"

mode=$1 in=$2 out=$3 size=${4:-}
resize=()
[ -n "$size" ] && resize=(-filter Lanczos -resize "$size!")
# Fully transparent pixels become black with alpha 0, so that the pixels
# are the same premultiplied or not.
transparent_black=(-alpha on -background black -alpha background)

le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))"; }

case $mode in
  raw)
    read -r width height < <(convert "$in[0]" "${resize[@]}" -format '%w %h\n' info:)
    hot_x=0 hot_y=0
    if [[ $in == *.cur ]]; then  # the hot spot is where an icon keeps planes and bit count
      read -r hot_x hot_y < <(od -An -tu2 -j10 -N4 --endian=little "$in")
    fi
    {
      le16 "$width"
      le16 "$height"
      le16 "$hot_x"
      le16 "$hot_y"
      convert "$in[0]" "${resize[@]}" "${transparent_black[@]}" -depth 8 BGRA:-
    } >"$out.tmp"
    ;;
  bmp)
    # ImageMagick 6 says "true", 7 says "True".
    opaque=$(convert "$in[0]" -format '%[opaque]' info:)
    if [ "${opaque,,}" = true ]; then
      convert "$in[0]" "${resize[@]}" -dither FloydSteinberg -colors 256 -type Palette -compress none \
        BMP3:"$out.tmp"
    else
      convert "$in[0]" "${resize[@]}" "${transparent_black[@]}" -compress none -define bmp:format=bmp4 \
        BMP:"$out.tmp"
    fi
    ;;
  *)
    echo "usage: predecode.sh raw|bmp IN OUT [WxH]" >&2
    exit 2
    ;;
esac
mv "$out.tmp" "$out"
