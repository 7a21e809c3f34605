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
clean=(-strip +set date:create +set date:modify -define png:exclude-chunks=date,time)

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
    local p rgb i x y b n hex=""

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
            hex+=$(printf '%x' "$i")
        done
    done
    # AND mask, eight pixels a byte, 1 = transparent
    for (( y = 31; y >= 0; y-- )); do
        for (( x = 0; x < 32; x += 8 )); do
            n=0
            for (( b = 0; b < 8; b++ )); do
                (( idx[y*32+x+b] < 0 )) && (( n |= 128 >> b ))
            done
            hex+=$(printf '%02x' "$n")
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
