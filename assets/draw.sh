#!/usr/bin/env bash
# Draws every picture the start-up menu uses and writes it next to this script:
#   icon.ico             window icon, 32x32, 16 colours
#   hand.cur             pointing-hand mouse pointer, 32x32, 16 colours, hot spot 12,1
#   bullet_inactive.gif  green glass ball, 15x15
#   bullet_active.gif    red arrow, 13x13
#   logo_product.jpg     product logo, 438x154
#   logo_maker.jpg       maker logo, 448x174
# Needs ImageMagick (6 or 7), the DejaVu fonts and xxd. Run it again after any change:
#   ./draw.sh
# The output is the same on every run with the same ImageMagick.
set -euo pipefail
cd "$(dirname "$0")"
export LC_ALL=C.UTF-8

# Some systems put wrappers ahead of the real tools; take ImageMagick from the system first.
export PATH="/usr/bin:/bin:$PATH"
if command -v magick >/dev/null 2>&1; then
    im() { magick "$@"; }
else
    im() { convert "$@"; }
fi
command -v xxd >/dev/null || { echo "draw.sh: xxd is needed" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Nothing time- or host-dependent may end up in a file.
clean=(-strip +set date:create +set date:modify -define 'png:exclude-chunks=date,time')

# ---------------------------------------------------------------------------
# 16-colour icon and cursor files.
# ImageMagick only writes 32-bit icons and never a cursor, so these are
# assembled byte by byte: ICONDIR, one ICONDIRENTRY, a BITMAPINFOHEADER,
# 16 palette entries, the 4-bit colour bitmap and the 1-bit AND mask
# (both bottom-up). Transparent pixels are colour 0 (black) with mask bit 1.
# ---------------------------------------------------------------------------
le16() { printf '%02x%02x' $(( $1 & 255 )) $(( ($1 >> 8) & 255 )); }
le32() { le16 $(( $1 & 65535 )); le16 $(( ($1 >> 16) & 65535 )); }

# write_icon SOURCE OUTPUT TYPE [HOTX HOTY]   TYPE 1 = icon, 2 = cursor
write_icon() {
    local src=$1 out=$2 type=$3 hotx=${4:-0} hoty=${5:-0}
    local -a pix idx pal=(000000)
    local -A slot=([000000]=0)
    local p rgb h i x y b n hex=""

    mapfile -t pix < <(im "$src" -depth 8 rgba:- | xxd -p -c 4)
    if (( ${#pix[@]} != 1024 )); then
        echo "draw.sh: $src is not 32x32" >&2; exit 1
    fi
    for p in "${pix[@]}"; do
        if (( 16#${p:6:2} < 128 )); then
            idx+=(-1)
        else
            rgb=${p:0:6}
            if [[ -z ${slot[$rgb]+set} ]]; then
                slot[$rgb]=${#pal[@]}
                pal+=("$rgb")
            fi
            idx+=("${slot[$rgb]}")
        fi
    done
    if (( ${#pal[@]} > 16 )); then
        echo "draw.sh: $src has more than 15 opaque colours" >&2; exit 1
    fi
    while (( ${#pal[@]} < 16 )); do pal+=(000000); done

    # ICONDIR: reserved, type, image count
    hex+=$(le16 0)$(le16 "$type")$(le16 1)
    # ICONDIRENTRY: 32x32, 16 colours; planes/bit count for an icon, hot spot for a cursor
    hex+=20201000
    if (( type == 2 )); then hex+=$(le16 "$hotx")$(le16 "$hoty"); else hex+=$(le16 1)$(le16 4); fi
    hex+=$(le32 $(( 40 + 16*4 + 32*16 + 32*4 )))$(le32 22)
    # BITMAPINFOHEADER: height counts colour bitmap and mask together
    hex+=$(le32 40)$(le32 32)$(le32 64)$(le16 1)$(le16 4)$(le32 0)$(le32 $(( 32*16 + 32*4 )))
    hex+=$(le32 0)$(le32 0)$(le32 0)$(le32 0)
    # palette, stored blue-green-red-zero
    for rgb in "${pal[@]}"; do hex+=${rgb:4:2}${rgb:2:2}${rgb:0:2}00; done
    # colour bitmap, two pixels a byte
    for (( y = 31; y >= 0; y-- )); do
        for (( x = 0; x < 32; x++ )); do
            i=${idx[y*32+x]}
            (( i < 0 )) && i=0
            printf -v h '%x' "$i"
            hex+=$h
        done
    done
    # AND mask, eight pixels a byte, 1 = transparent
    for (( y = 31; y >= 0; y-- )); do
        for (( x = 0; x < 32; x += 8 )); do
            n=0
            for (( b = 0; b < 8; b++ )); do
                (( idx[y*32+x+b] < 0 )) && (( n |= 128 >> b ))
            done
            printf -v h '%02x' "$n"
            hex+=$h
        done
    done
    printf '%s' "$hex" | xxd -r -p > "$out"
}

# ---------------------------------------------------------------------------
# icon.ico: a computer (monitor on a desktop case) with a floppy disk in front.
# Hand-placed pixels; one character a pixel.
# ---------------------------------------------------------------------------
cat > "$tmp/icon.xpm" <<'XPM'
/* XPM */
static char *icon[] = {
"32 32 16 1",
". c None",
"K c #000000",
"D c #404040",
"G c #808080",
"s c #c0c0c0",
"W c #ffffff",
"e c #f4ecd8",
"E c #dcd0b0",
"F c #a89870",
"n c #10206c",
"b c #2858c8",
"c c #68a8f0",
"h c #c8ecff",
"f c #3c4a78",
"j c #6878b0",
"L c #20d040",
"..KKKKKKKKKKKKKKKKKKKKKKKK......",
"..KeeeeeeeeeeeeeeeeeeeeeeK......",
"..KeEEEEEEEEEEEEEEEEEEEEFK......",
"..KeEFFFFFFFFFFFFFFFFFFEFK......",
"..KeEFhhcccbbccbbcbbbbeEFK......",
"..KeEFhcccbbbbccbbcbbbeEFK......",
"..KeEFcccbbbbbbccbbcbbeEFK......",
"..KeEFccbbbbbbbbccbbcbeEFK......",
"..KeEFcbbbbbbbbbbccbbbeEFK......",
"..KeEFbbbbbbbbbbbbccbbeEFK......",
"..KeEFbbbbbbbbbbbbbccneEFK......",
"..KeEFbbbbbbbbbbbbbbnneEFK......",
"..KeEFbbbbbbbbbbbbbnnneEFK......",
"..KeEFbbbbbbbbbbbbnnnneEFK......",
"..KeEFbbbbbbbbbbbnnnnneEFK......",
"..KeEFeeeeeeeeeeeeeeeeeEFK......",
"..KeEEEEEEEEEEEEEEEEEEEEFK......",
"..KeEEEEEEEEEEEEEKKKKKKKKKKKKK..",
"..KeFFFFFFFFFFFFFKjjjWsssDDsGjK.",
"..KKKKKKKKKKKKKKKKjffWsssDDsGffK",
"..........KEEEEEEKjffWsssDDsGffK",
"..........KKKKKKKKjffWsssDDsGffK",
"KKKKKKKKKKKKKKKKKKjffGGGGGGGGffK",
"KeeeeeeeeeeeeeeeeKjffffffffffffK",
"KeEEEEEEEEEEEEEEEKjWWWWWWWWWWsfK",
"KeEDDDDDDDDDDDEEEKjWWWWWWWWWWsfK",
"KeEDKKKKKKKKKeEELKjWWsssssssWsfK",
"KeEDeeeeeeeeeeEEEKjWWWWWWWWWWsfK",
"KeEEEEEEEEEEEEEEEKjWWsssssssWsfK",
"KFFFFFFFFFFFFFFFFKjWWWWWWWWWWsfK",
"KKKKKKKKKKKKKKKKKKjffffffffffffK",
".................KKKKKKKKKKKKKKK"
};
XPM
write_icon "$tmp/icon.xpm" icon.ico 1

# ---------------------------------------------------------------------------
# hand.cur: white pointing hand, black outline, blue cuff; fingertip at 12,1.
# ---------------------------------------------------------------------------
cat > "$tmp/hand.xpm" <<'XPM'
/* XPM */
static char *hand[] = {
"32 32 7 1",
". c None",
"K c #000000",
"W c #ffffff",
"g c #c0c0c0",
"B c #1848c8",
"b c #0c2470",
"c c #70a0f0",
"................................",
"...........KKK..................",
"..........KWWWK.................",
".........KWWWWgK................",
".........KWWWWgK................",
".........KWWWWgK................",
".........KWWWWgK................",
".........KWWWWgK................",
".........KWWWWgK................",
".........KWWWWgKKKK.............",
".........KWWWWgKWWgK............",
".........KWWWWgKWWWgKKKK........",
".........KWWWWgKWWWgKWWgK.......",
".....KKKKKWWWWgKWWWgKWWWgKKK....",
"....KWWWWKWWWWgKWWWgKWWWgKWgK...",
"...KWWWWWKWWWWgKWWWgKWWWgKWWgK..",
"...KWWWWWgWWWWWgWWWWgWWWWgWWWK..",
"...KWWWWWWgWWWWWWWWWWWWWWWWWgK..",
"....KWWWWWWgWWWWWWWWWWWWWWWWgK..",
".....KWWWWWWWWWWWWWWWWWWWWWWgK..",
"......KWWWWWWWWWWWWWWWWWWWWWgK..",
".......KWWWWWWWWWWWWWWWWWWWgK...",
"........KWWWWWWWWWWWWWWWWWWgK...",
"........KWWWWWWWWWWWWWWWWWWgK...",
"........KKKKKKKKKKKKKKKKKKKKK...",
"........KccccccccccccccccccbK...",
"........KcBBBBBBBBBBBBBBBBbbK...",
"........KcBBBBBBBBBBBBBBBBbbK...",
"........KcBBBBBBBBBBBBBBBBbbK...",
"........KbbbbbbbbbbbbbbbbbbbK...",
"........KKKKKKKKKKKKKKKKKKKKK...",
"................................"
};
XPM
write_icon "$tmp/hand.xpm" hand.cur 2 12 1

# ---------------------------------------------------------------------------
# Helpers for the drawn (anti-aliased) pictures.
# ---------------------------------------------------------------------------
# tint COLOUR MASK OUT: a layer of COLOUR whose opacity is the grey MASK
tint() {
    im "$2" -colorspace gray \( +clone -fill "$1" -colorize 100 \) +swap \
       -alpha off -compose CopyOpacity -composite "$3"
}
# fill_with FILL MASK OUT: the FILL image cut out by the grey MASK
fill_with() {
    im "$1" \( "$2" -colorspace gray \) -alpha off -compose CopyOpacity -composite "$3"
}
# GIF keeps one transparent colour only: reduce a large drawing with a box
# filter (every output pixel is the average of its 16x16 block) and make a
# pixel opaque when at least half of it was covered.
to_gif() {
    im "$1" -filter Box -resize "$2" -channel A -threshold 50% +channel +dither "${clean[@]}" "$3"
}
# Baseline JPEG, full-resolution colour (no chroma subsampling), no metadata.
to_jpeg() {
    im "$1" -colorspace sRGB -type TrueColor -sampling-factor 1x1 -interlace none \
       -quality 92 "${clean[@]}" "$2"
}

# ---------------------------------------------------------------------------
# bullet_inactive.gif: green glass ball, 15x15, drawn at 240x240.
# ---------------------------------------------------------------------------
S=240 C=120 R=118
# body: light green centre falling off to dark green, light source upper left
im -size 400x400 radial-gradient:'#b4f878'-'#145c12' -crop ${S}x${S}+90+96 +repage "$tmp/ball_fill.png"
im -size ${S}x${S} xc:black -fill white -draw "circle $C,$C $C,$((C-R))" "$tmp/ball_mask.png"
# darker rim
im -size ${S}x${S} xc:black -fill none -stroke white -strokewidth 40 \
   -draw "circle $C,$C $C,$((C-R))" -blur 0x14 "$tmp/ball_rim_m.png"
tint '#0a4a0c' "$tmp/ball_rim_m.png" "$tmp/ball_rim.png"
# light gathered by the glass at the bottom
im -size ${S}x${S} xc:black -fill white -draw "ellipse 128,176 62,34 0,360" -blur 0x18 \
   -evaluate multiply 0.6 "$tmp/ball_glow_m.png"
tint '#d8ff90' "$tmp/ball_glow_m.png" "$tmp/ball_glow.png"
# bright highlight, upper left
im -size ${S}x${S} xc:black -fill white -draw "ellipse 80,70 26,15 0,360" \
   -distort SRT "80,70 1 -40" -blur 0x4 "$tmp/ball_shine_m.png"
tint white "$tmp/ball_shine_m.png" "$tmp/ball_shine.png"
im "$tmp/ball_fill.png" \
   "$tmp/ball_rim.png" -compose Over -composite \
   "$tmp/ball_glow.png" -compose Screen -composite \
   "$tmp/ball_shine.png" -compose Over -composite \
   "$tmp/ball_mask.png" -alpha off -compose CopyOpacity -composite \
   \( -size ${S}x${S} xc:none -fill none -stroke '#0c3e0e' -strokewidth 12 \
      -draw "circle $C,$C $C,$((C-R+6))" \) -compose Over -composite \
   "$tmp/ball.png"
to_gif "$tmp/ball.png" 15x15 bullet_inactive.gif

# ---------------------------------------------------------------------------
# bullet_active.gif: red arrow pointing right, 13x13, drawn at 208x208.
# The outline runs through pixel centres so it lands on whole pixels.
# ---------------------------------------------------------------------------
A=208
arrow="8,72 104,72 104,8 200,104 104,200 104,136 8,136"
im -size ${A}x${A} xc:black -fill white -stroke white -strokewidth 16 \
   -draw "stroke-linejoin miter polygon $arrow" "$tmp/arrow_mask.png"
# red from light (top) to deep (bottom), the lower half a shade darker,
# and a soft gloss along the upper edge
im -size ${A}x${A} gradient:'#ff8a78'-'#c80800' \
   \( -size ${A}x100 xc:'#ffffff00' -size ${A}x8 gradient:'#ffffff00'-'#7000003c' \
      -size ${A}x100 xc:'#7000003c' -append \) -compose Over -composite \
   \( -size ${A}x${A} xc:none -fill '#ffffff60' \
      -draw "polygon 16,80 112,80 112,28 176,96 16,96" -blur 0x4 \) -compose Over -composite \
   "$tmp/arrow_mask.png" -alpha off -compose CopyOpacity -composite \
   \( -size ${A}x${A} xc:none -fill none -stroke '#500000' -strokewidth 16 \
      -draw "stroke-linejoin miter polygon $arrow" \) -compose Over -composite \
   "$tmp/arrow.png"
to_gif "$tmp/arrow.png" 13x13 bullet_active.gif

# ---------------------------------------------------------------------------
# logo_product.jpg: "ORBALIX" in polished metal on black, a swoosh ending in
# a sparkle, and the edition year.
# ---------------------------------------------------------------------------
W=438 H=154
# the word as a mask; its capitals span rows 22-82
im -size ${W}x${H} xc:black -font DejaVu-Sans-Bold -pointsize 80 -kerning 1 -fill white \
   -gravity north -annotate +0+7 'ORBALIX' "$tmp/word_m.png"
# metal: bright upper half, a hard horizon, cool blue lower half
im -size ${W}x53 gradient:'#ffffff'-'#b8c6d8' -size ${W}x3 xc:'#56779f' \
   -size ${W}x28 gradient:'#7aa2d6'-'#e8f5ff' -size ${W}x$((H-84)) xc:'#e8f5ff' \
   -append "$tmp/metal.png"
fill_with "$tmp/metal.png" "$tmp/word_m.png" "$tmp/word.png"
# thin light edge and a blue glow around the letters
im "$tmp/word_m.png" -morphology Dilate Disk:1 "$tmp/edge_m.png"
tint '#8fb8f0' "$tmp/edge_m.png" "$tmp/edge.png"
im "$tmp/word_m.png" -morphology Dilate Disk:3 -blur 0x10 -evaluate multiply 0.8 "$tmp/glow_m.png"
tint '#1e5cff' "$tmp/glow_m.png" "$tmp/glow.png"
# swoosh: two curves meeting in sharp points, blue on the left to white on the right
im -size ${W}x${H} xc:black -fill white \
   -draw "path 'M 26,100 Q 212,132 414,86 Q 212,118 26,100 Z'" "$tmp/swoosh_m.png"
im -size ${H}x${W} gradient:'#ffffff'-'#1848d0' -rotate 90 "$tmp/swoosh_fill.png"
fill_with "$tmp/swoosh_fill.png" "$tmp/swoosh_m.png" "$tmp/swoosh.png"
im "$tmp/swoosh_m.png" -blur 0x4 "$tmp/swoosh_glow_m.png"
tint '#2a6cff' "$tmp/swoosh_glow_m.png" "$tmp/swoosh_glow.png"
# four-pointed sparkle where the swoosh ends
im -size ${W}x${H} xc:black -fill white \
   -draw "polygon 414,72 416,84 428,86 416,88 414,100 412,88 400,86 412,84" -blur 0x0.6 \
   \( -size ${W}x${H} xc:black -fill white -draw "circle 414,86 414,81" -blur 0x3 \) \
   -compose Screen -composite "$tmp/spark_m.png"
tint white "$tmp/spark_m.png" "$tmp/spark.png"
# edition year, right-aligned under the sparkle
im -size ${W}x${H} xc:black -font DejaVu-Sans-Bold -pointsize 28 -kerning 7 -fill white \
   -gravity northeast -annotate +24+108 '2000' "$tmp/year_m.png"
im -size ${W}x${H} gradient:'#ffffff'-'#6aa0f0' "$tmp/year_fill.png"
fill_with "$tmp/year_fill.png" "$tmp/year_m.png" "$tmp/year.png"
im -size ${W}x${H} xc:black \
   "$tmp/glow.png" -compose Over -composite \
   "$tmp/swoosh_glow.png" -compose Over -composite \
   "$tmp/swoosh.png" -compose Over -composite \
   "$tmp/edge.png" -compose Over -composite \
   "$tmp/word.png" -compose Over -composite \
   "$tmp/year.png" -compose Over -composite \
   "$tmp/spark.png" -compose Over -composite \
   "$tmp/product.png"
to_jpeg "$tmp/product.png" logo_product.jpg

# ---------------------------------------------------------------------------
# logo_maker.jpg: a shaded wire globe and the maker's name on deep blue.
# ---------------------------------------------------------------------------
W=448 H=174
# background: blue, darker towards the bottom, a soft light behind the globe
im -size ${W}x${H} gradient:'#2a64c8'-'#071c58' \
   \( -size 520x520 radial-gradient:'#5a9cf0'-'#5a9cf000' -crop ${W}x${H}+175+173 +repage \) \
   -compose Over -composite "$tmp/bg.png"
# globe, drawn at 450x450 and reduced to 150x150 (132 px across)
G=450 c=225 r=198
im -size 700x700 radial-gradient:'#9ad8ff'-'#08266e' -crop ${G}x${G}+190+200 +repage "$tmp/sphere.png"
im -size ${G}x${G} xc:black -fill white -draw "circle $c,$c $c,$((c-r))" "$tmp/disc_m.png"
# meridians every 30 degrees (ellipses of shrinking width), parallels every
# 30 degrees seen from slightly above (front halves of flat ellipses)
grid="stroke white fill none stroke-width 7 line $c,$((c-r)) $c,$((c+r))"
for k in 1 2; do
    rx=$(awk -v r=$r -v k=$k 'BEGIN { printf "%d", r * sin(k * 3.14159265 / 6) }')
    grid+=" ellipse $c,$c $rx,$r 0,360"
done
for lat in -60 -30 0 30 60; do
    read -r py prx pry < <(awk -v r=$r -v c=$c -v l=$lat 'BEGIN {
        a = l * 3.14159265 / 180; t = 0.30
        printf "%d %d %d\n", c - r * sin(a) * cos(t), r * cos(a), r * cos(a) * sin(t) }')
    grid+=" ellipse $c,$py $prx,$pry 0,180"
done
im -size ${G}x${G} xc:black -draw "$grid" -evaluate multiply 0.45 "$tmp/grid_m.png"
tint '#e8f6ff' "$tmp/grid_m.png" "$tmp/grid.png"
# darker limb and a broad soft highlight
im -size ${G}x${G} xc:black -fill none -stroke white -strokewidth 40 \
   -draw "circle $c,$c $c,$((c-r))" -blur 0x18 -evaluate multiply 0.7 "$tmp/limb_m.png"
tint '#04184c' "$tmp/limb_m.png" "$tmp/limb.png"
im -size ${G}x${G} xc:black -fill white -draw "ellipse 150,130 95,62 0,360" \
   -distort SRT "150,130 1 -35" -blur 0x22 -evaluate multiply 0.6 "$tmp/shine_m.png"
tint white "$tmp/shine_m.png" "$tmp/shine.png"
im "$tmp/sphere.png" \
   "$tmp/limb.png" -compose Over -composite \
   "$tmp/grid.png" -compose Over -composite \
   "$tmp/shine.png" -compose Over -composite \
   "$tmp/disc_m.png" -alpha off -compose CopyOpacity -composite \
   \( -size ${G}x${G} xc:none -fill none -stroke '#d8ecff' -strokewidth 5 \
      -draw "circle $c,$c $c,$((c-r+2))" \) -compose Over -composite \
   -filter Box -resize 150x150 "$tmp/globe.png"
# soft shadow behind the globe
im -size ${W}x${H} xc:none -fill '#00082880' -draw "ellipse 96,97 66,66 0,360" -blur 0x8 "$tmp/shadow.png"
# name with a soft shadow, a fading rule and the tag line
im -size ${W}x${H} xc:none -font DejaVu-Sans-Bold -pointsize 46 -fill '#00103c' \
   -annotate +176+93 'Tarvendel' -blur 0x3 "$tmp/name_shadow.png"
im -size ${W}x${H} xc:none -font DejaVu-Sans-Bold -pointsize 46 -fill white \
   -annotate +174+90 'Tarvendel' "$tmp/name.png"
im -size ${W}x${H} xc:none -fill white -draw "rectangle 176,103 430,104" \
   \( -size ${H}x${W} gradient:'#ffffff00'-'#ffffffff' -rotate 90 \) \
   -compose DstIn -composite "$tmp/rule.png"
im -size ${W}x${H} xc:none -font DejaVu-Sans-Oblique -pointsize 19 -fill '#d4e6ff' \
   -annotate +177+128 'Software de gestión' "$tmp/tagline.png"
im "$tmp/bg.png" \
   "$tmp/shadow.png" -compose Over -composite \
   "$tmp/globe.png" -geometry +13+12 -compose Over -composite \
   "$tmp/name_shadow.png" -compose Over -composite \
   "$tmp/name.png" -compose Over -composite \
   "$tmp/rule.png" -compose Over -composite \
   "$tmp/tagline.png" -compose Over -composite \
   "$tmp/maker.png"
to_jpeg "$tmp/maker.png" logo_maker.jpg

echo "draw.sh: icon.ico hand.cur bullet_inactive.gif bullet_active.gif logo_product.jpg logo_maker.jpg"
