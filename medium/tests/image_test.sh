#!/usr/bin/env bash
# The medium command end to end on Linux: an image from the demo setups read
# back with xorriso, the same tree as a folder, the media it fits, and bad
# input refused with nothing left behind.
# usage: image_test.sh LAUNCHER SETUP_PROGRAM
. "$(dirname "$0")/lib.sh"
launcher=${1:?usage: image_test.sh LAUNCHER SETUP_PROGRAM}
program=${2:?usage: image_test.sh LAUNCHER SETUP_PROGRAM}
export SOURCE_DATE_EPOCH=1700000000

# The demo setups and a publisher's own folders, names with accents and case.
setups=$work/setups
make_setups "$setups" "$program"
mkdir -p "$setups/Docs/Léame" "$setups/Redist"
echo "Guía" >"$setups/Docs/Léame/Guía Rápida del Usuario.PDF"
echo "redist" >"$setups/Redist/VC_redist.x64.exe"

out=$work/out
mkdir -p "$out"
bash "$build" --setups "$setups" --out "$out/medio.iso" --folder "$out/usb" --launcher "$launcher" \
  >"$work/build.log" 2>&1 || {
  cat "$work/build.log"
  exit 1
}
image=$out/medio.iso

expected_tree="d /
d /Docs
d /Docs/Léame
- /Docs/Léame/Guía Rápida del Usuario.PDF
d /Install
d /Install/Orbalix20
- /Install/Orbalix20/setup.exe
d /Install/Quendra20
- /Install/Quendra20/setup.exe
d /Install/Setup
- /Install/Setup/setup.exe
d /Install/Velsari20
- /Install/Velsari20/setup.exe
d /Redist
- /Redist/VC_redist.x64.exe
- /autorun.inf
- /instalar.exe
- /instalar.sha256"
check_eq "the Joliet tree holds the names Windows shows, case kept" "$expected_tree" "$(joliet_tree "$image")"
check_eq "the Rock Ridge tree holds the same names" "$expected_tree" "$(xorriso -indev "$image" -find / -exec lsdl 2>/dev/null |
  sed -n "s/^\([-d]\)[^']* '\(.*\)'$/\1 \2/p" | LC_ALL=C sort -k2)"
check "the plain ISO 9660 tree is there for readers without either" \
  bash -c "xorriso -read_fs ecma119 -indev '$image' -find / -exec lsdl 2>/dev/null | grep -q \"'/INSTALL/ORBALIX20/SETUP.EXE'\""
check_eq "Rock Ridge: fixed owner and read-only permissions" \
  "-r--r--r-- 0 0 /autorun.inf
-r-xr-xr-x 0 0 /instalar.exe
-r--r--r-- 0 0 /instalar.sha256" \
  "$(xorriso -indev "$image" -find / -maxdepth 1 -type f -exec lsdl 2>/dev/null |
    awk -F"'" '{ split($1, f, " +"); print f[1], f[3], f[4], $2 }' | LC_ALL=C sort -k4)"

autorun=$(printf '%s\r\n' '[autorun]' 'open=instalar.exe' 'icon=instalar.exe,0' 'label=Orbalix' \
  'action=Instalar Orbalix, Quendra y Velsari' | od -An -c)
joliet_extract "$image" "$work/read"
check_eq "autorun.inf, exactly" "$autorun" "$(od -An -c "$work/read/autorun.inf")"
check "instalar.exe is the launcher given" cmp "$launcher" "$work/read/instalar.exe"
check "each setup is the file given" cmp "$program" "$work/read/Install/Velsari20/setup.exe"
# Checked as a publisher or a user would, with no tool of ours.
check "sha256sum -c of the list on the disc passes" bash -c "cd '$work/read' && sha256sum --strict --quiet -c instalar.sha256"
check "sha256sum -c of the checksum beside the image passes" bash -c "cd '$out' && sha256sum --strict --quiet -c medio.iso.sha256"
check_eq "every date on it is SOURCE_DATE_EPOCH" "$SOURCE_DATE_EPOCH" \
  "$(find "$work/read" -mindepth 1 -printf '%Ts\n' | sort -u)"

# The labels: the primary descriptor's, and Joliet's, which Windows shows.
volume_ids() {  # IMAGE: the volume id of each descriptor, type and text
  local sector type
  for sector in 16 17 18 19; do
    type=$(od -An -tu1 -j $((sector * 2048)) -N1 "$1" | tr -d ' ')
    [ "$type" = 255 ] && break
    case $type in
      1) echo "primary $(dd if="$1" bs=1 skip=$((sector * 2048 + 40)) count=32 2>/dev/null | sed 's/ *$//')" ;;
      2) echo "joliet $(dd if="$1" bs=1 skip=$((sector * 2048 + 40)) count=32 2>/dev/null |
        iconv -f UTF-16BE -t UTF-8 | sed 's/ *$//')" ;;
    esac
  done
}
check_eq "the default volume label" "primary ORBALIX
joliet ORBALIX" "$(volume_ids "$image")"
bash "$build" --setups "$setups" --out "$out/label.iso" --launcher "$launcher" --label DISCO_2_DE_3 >/dev/null 2>&1
check_eq "a volume label of the publisher's" "primary DISCO_2_DE_3
joliet DISCO_2_DE_3" "$(volume_ids "$out/label.iso")"
joliet_extract "$out/label.iso" "$work/label"
check_eq "... and autorun.inf names the drive by it" \
  "$(printf '%s\r\n' '[autorun]' 'open=instalar.exe' 'icon=instalar.exe,0' 'label=DISCO_2_DE_3' \
    'action=Instalar Orbalix, Quendra y Velsari' | od -An -c)" "$(od -An -c "$work/label/autorun.inf")"

check "it says what the image holds" grep -q '^ .*  Docs/Léame/Guía Rápida del Usuario.PDF$' "$work/build.log"
check_eq "it says its size and the media it fits" \
  "Image: $image, $(decimal_size "$(stat -c %s "$image")") ($(stat -c %s "$image") bytes), volume label ORBALIX
Checksum: $image.sha256
Fits: CD (737.2 MB), DVD-5 (4.7 GB), DVD-9 (8.5 GB)" "$(grep -A2 '^Image: ' "$work/build.log")"

# The folder for a USB stick: the same tree and the same files, and the
# checksums --check reads later.
check_eq "the folder holds the same tree as the image" "$expected_tree" \
  "$(cd "$out/usb" && find . -printf '%y %p\n' | sed 's/^f /- /; s| \./*| /|' | LC_ALL=C sort -k2)"
check "the folder's files are the image's, its list too" diff -r "$work/read" "$out/usb"
check "sha256sum -c of the list on the stick passes" bash -c "cd '$out/usb' && sha256sum --strict --quiet -c instalar.sha256"
check_eq "only the images, their checksums and the folder were made" "label.iso
label.iso.sha256
medio.iso
medio.iso.sha256
usb" "$(ls -A "$out")"

# The media a given amount fits, without writing it (sparse files, each
# less than the 2^32 bytes a file of an image may have).
fits_row() {  # BYTES EXPECTED_LAST_LINE (a pattern)
  local dir=$work/fits-$1 left=$1 part=1
  make_setups "$dir" "$program"
  while [ "$left" -gt 0 ]; do
    truncate -s $((left < 4000000000 ? left : 4000000000)) "$dir/Install/Setup/datos$part.cab"
    left=$((left - 4000000000)) part=$((part + 1))
  done
  local last
  last=$(bash "$build" --setups "$dir" --launcher "$launcher" --dry-run 2>&1 | tail -n 1) || true
  check "$1 bytes: $2" grep -Eq "^$2\$" <<<"$last"
  rm -rf "$dir"
}
# The launcher, the setups and the padding take about 1.4 MB more.
fits_row 1000000 "Fits: CD \(737.2 MB\), DVD-5 \(4.7 GB\), DVD-9 \(8.5 GB\)"
fits_row 735000000 "Fits: CD \(737.2 MB\), DVD-5 \(4.7 GB\), DVD-9 \(8.5 GB\)"
fits_row 737000000 "Fits: DVD-5 \(4.7 GB\), DVD-9 \(8.5 GB\)"
fits_row 4698000000 "Fits: DVD-5 \(4.7 GB\), DVD-9 \(8.5 GB\)"
fits_row 4700000000 "Fits: DVD-9 \(8.5 GB\)"
fits_row 8546000000 "Fits: DVD-9 \(8.5 GB\)"
fits_row 8548000000 "medium: the image would take 8.6 GB \([0-9]+ bytes\), more than a DVD-9 holds \(8.5 GB, 8547991552 bytes\); it fits no medium"

# A file of 2^32 bytes or more goes into ISO 9660 and Joliet only in pieces
# (extents, each smaller), which Windows is not known to read as one file:
# refused for an image, before anything is written; a folder holds it.
# bytes | --dry-run's last line (a pattern)
big_file_rows=(
  "4294967295|Fits: DVD-5 \\(4.7 GB\\), DVD-9 \\(8.5 GB\\)"
  "4294967296|  Install/Setup/datos.cab \\(4294967296 bytes\\)"
  "5000000000|  Install/Setup/datos.cab \\(5000000000 bytes\\)"
)
for row in "${big_file_rows[@]}"; do
  IFS='|' read -r bytes expected <<<"$row"
  dir=$work/big-file
  rm -rf "$dir" && make_setups "$dir" "$program"
  truncate -s "$bytes" "$dir/Install/Setup/datos.cab"
  status=0
  bash "$build" --setups "$dir" --launcher "$launcher" --dry-run >"$work/big-file.log" 2>&1 || status=$?
  check "a file of $bytes bytes, --dry-run: $expected" grep -Eq "^(medium: )?$expected\$" <(tail -n 2 "$work/big-file.log")
  if [ "$status" = 0 ]; then continue; fi
  check_eq "a file of $bytes bytes, --dry-run: refused (status 2)" 2 "$status"
  check "a file of $bytes bytes: the reason and what to do" grep -q "Windows is not known to read.*split.*--folder" \
    <(tr '\n' ' ' <"$work/big-file.log")
done
rm -rf "$dir"

# A dry run's size is the size of the image it then writes.
check_eq "the foreseen size is the written size" "$(stat -c %s "$image")" \
  "$(bash "$build" --setups "$setups" --launcher "$launcher" --dry-run | sed -n 's/^Image size: .*(\([0-9]*\) bytes)$/\1/p')"

# A folder of more than 4 GB (a sparse file, copied as one).
big=$work/big
make_setups "$big" "$program"
truncate -s 5000000000 "$big/Install/Setup/datos.cab"
big_log=$(bash "$build" --setups "$big" --launcher "$launcher" --folder "$work/big-usb" 2>&1) || true
big_bytes=$((5000000000 + 4 * $(stat -c %s "$program") + $(stat -c %s "$launcher") + 110))
check_eq "a folder of 5 GB says its size" "Folder: $work/big-usb, $(decimal_size "$big_bytes") ($big_bytes bytes)" \
  "$(tail -n 1 <<<"$big_log")"
rm -rf "$big" "$work/big-usb"

# --- Bad input: a clear message, a failure, and nothing made --------------------------

bad=$work/bad
fresh_setups() {  # DIR: the four setups
  rm -rf "$1"
  make_setups "$1" "$program"
}
arrange_none() { rm -rf "$bad/setups"; }
arrange_missing_one() { fresh_setups "$bad/setups" && rm -r "$bad/setups/Install/Quendra20"; }
arrange_missing_two() { fresh_setups "$bad/setups" && rm "$bad/setups/Install/Orbalix20/setup.exe" "$bad/setups/Install/Setup/setup.exe"; }
arrange_setup_folder() { fresh_setups "$bad/setups" && rm "$bad/setups/Install/Setup/setup.exe" && mkdir "$bad/setups/Install/Setup/setup.exe"; }
arrange_case_setup() { fresh_setups "$bad/setups" && mv "$bad/setups/Install/Velsari20" "$bad/setups/Install/VELSARI20"; }
arrange_case_file() { fresh_setups "$bad/setups" && mv "$bad/setups/Install/Setup/setup.exe" "$bad/setups/Install/Setup/Setup.EXE"; }
arrange_case_twins() { fresh_setups "$bad/setups" && mkdir -p "$bad/setups/Docs" && touch "$bad/setups/Docs/Léame.txt" "$bad/setups/Docs/LÉAME.TXT"; }
arrange_own_autorun() { fresh_setups "$bad/setups" && touch "$bad/setups/AutoRun.inf"; }
arrange_existing() { fresh_setups "$bad/setups" && echo "ya estaba" >"$bad/out/medio.iso" && mkdir -p "$bad/out/usb" && echo "ya estaba" >"$bad/out/usb/a.txt"; }
arrange_existing_checksum() { fresh_setups "$bad/setups" && echo "ya estaba" >"$bad/out/medio.iso.sha256"; }
arrange_good() { fresh_setups "$bad/setups"; }
arrange_big_file() { fresh_setups "$bad/setups" && truncate -s 4G "$bad/setups/Install/Setup/datos.cab"; }
arrange_too_big() { fresh_setups "$bad/setups" && truncate -s 8600000000 "$bad/setups/Install/Setup/datos.cab"; }

# name | arrange | arguments after --setups | what the message must say
bad_rows=(
  "no setups folder|arrange_none|--out OUT/medio.iso|the setups folder .*/setups does not exist"
  "a missing setup|arrange_missing_one|--out OUT/medio.iso|missing from .*setups.*Error No. 53.*Install/Quendra20/setup.exe.*--allow-missing"
  "two missing setups|arrange_missing_two|--out OUT/medio.iso|missing.*Install/Orbalix20/setup.exe.*Install/Setup/setup.exe"
  "a folder named setup.exe|arrange_setup_folder|--out OUT/medio.iso|missing.*Install/Setup/setup.exe"
  "a setup folder in other case|arrange_case_setup|--out OUT/medio.iso|differ in case.*Install/VELSARI20/setup.exe .the launcher looks for Install/Velsari20/setup.exe"
  "a setup file in other case|arrange_case_file|--folder OUT/usb|differ in case.*Install/Setup/Setup.EXE"
  "two names equal but for case|arrange_case_twins|--out OUT/medio.iso|differ only in case.*Docs/LÉAME.TXT  Docs/Léame.txt"
  "an autorun.inf of its own|arrange_own_autorun|--out OUT/medio.iso|holds its own AutoRun.inf"
  "an existing image|arrange_existing|--out OUT/medio.iso|OUT/medio.iso already exists; use --force"
  "an existing checksum beside the image|arrange_existing_checksum|--out OUT/medio.iso|OUT/medio.iso.sha256 already exists; use --force"
  "an existing folder|arrange_existing|--folder OUT/usb|OUT/usb already exists; use --force"
  "an image inside the setups|arrange_good|--out $bad/setups/medio.iso|setups/medio.iso lies inside the setups folder"
  "a folder inside the setups|arrange_good|--folder $bad/setups/Install/usb|usb lies inside the setups folder"
  "an image name without .iso|arrange_good|--out OUT/medio.img|should end in .iso"
  "a missing output folder|arrange_good|--out OUT/no/medio.iso|the folder .*OUT/no for .* does not exist"
  "a lowercase label|arrange_good|--out OUT/medio.iso --label orbalix|label \"orbalix\" is not valid: use 1 to 16 characters of A-Z, 0-9 and _"
  "a label of 17|arrange_good|--out OUT/medio.iso --label ABCDEFGHIJKLMNOPQ|not valid"
  "a label with a space|arrange_good|--out OUT/medio.iso --label MI_DISCO\\ 2|not valid"
  "a label with an accent|arrange_good|--out OUT/medio.iso --label INSTALACIÓN|not valid"
  "an empty label|arrange_good|--out OUT/medio.iso --label ''|not valid"
  "a missing launcher|arrange_good|--out OUT/medio.iso --launcher OUT/nada.exe|the launcher .*nada.exe cannot be read"
  "a password on the command line|arrange_good|--out OUT/medio.iso --password secreto|never taken from the command line"
  "content that fits no medium|arrange_too_big|--out OUT/medio.iso|fits no medium"
  "a file of 4 GiB for an image|arrange_big_file|--out OUT/medio.iso|Install/Setup/datos.cab \\(4294967296 bytes\\)"
  "a file of 4 GiB for an image and a folder|arrange_big_file|--out OUT/medio.iso --folder OUT/usb|Install/Setup/datos.cab"
)
for row in "${bad_rows[@]}"; do
  IFS='|' read -r name arrange arguments message <<<"$row"
  rm -rf "$bad"
  mkdir -p "$bad/out"
  "$arrange"
  before=$(cd "$bad/out" && find . | LC_ALL=C sort && find . -type f -exec cat {} + | md5sum)
  eval "set -- ${arguments//OUT/\"\$bad/out\"}"
  status=0
  bash "$build" --setups "$bad/setups" --launcher "$launcher" "$@" >"$bad/log" 2>&1 || status=$?
  check "$name: refused" test "$status" -ne 0
  check "$name: says so" grep -Pzq "(?s)$(printf '%s' "${message//OUT/$bad/out}")" "$bad/log"
  check_eq "$name: nothing made or changed" "$before" \
    "$(cd "$bad/out" && find . | LC_ALL=C sort && find . -type f -exec cat {} + | md5sum)"
done

# What is allowed on purpose.
rm -rf "$bad" && mkdir -p "$bad/out" && arrange_missing_one
check "--allow-missing makes a medium without a setup" \
  bash "$build" --setups "$bad/setups" --launcher "$launcher" --out "$bad/out/medio.iso" --allow-missing
check_eq "... that lacks just that one" "d /Install/Orbalix20 d /Install/Setup d /Install/Velsari20" \
  "$(joliet_tree "$bad/out/medio.iso" | grep '^d /Install/' | paste -sd ' ')"
arrange_existing
# An earlier medium in the folder and an earlier image, both of this
# command's, and nothing else: what --force replaces.
rm "$bad/out/usb/a.txt" "$bad/out/medio.iso" && mkdir -p "$bad/setups/Docs" && echo "viejo" >"$bad/setups/Docs/viejo.txt"
bash "$build" --setups "$bad/setups" --launcher "$launcher" --folder "$bad/out/usb" --out "$bad/out/medio.iso" \
  >"$bad/log" 2>&1 || cat "$bad/log"
rm -r "$bad/setups/Docs"
check "--force replaces an existing image and an earlier medium" \
  bash "$build" --setups "$bad/setups" --launcher "$launcher" --out "$bad/out/medio.iso" --folder "$bad/out/usb" --force
check "... with the new medium" test -f "$bad/out/usb/instalar.exe" -a ! -e "$bad/out/usb/Docs"
check_eq "... and the new image" CD001 "$(dd if="$bad/out/medio.iso" bs=1 skip=32769 count=5 2>/dev/null)"
check "... and its checksum" bash -c "cd '$bad/out' && sha256sum --strict --quiet -c medio.iso.sha256"

# A full disk: a small file system of its own, in a mount namespace.
if unshare --mount --propagation private true 2>/dev/null; then
  full_disk() {  # TARGET_ARGUMENTS...
    on_tmpfs 512k "$bad/small" bash -c 'bash "$@"; status=$?; ls -A "$0/small" >"$0/left"; exit $status' \
      "$bad" "$build" --setups "$bad/setups" --launcher "$launcher" "$@" >"$bad/log" 2>&1
  }
  for target in --out:medio.iso --folder:usb; do
    rm -rf "$bad" && mkdir -p "$bad/small" && arrange_good
    status=0
    full_disk "${target%%:*}" "$bad/small/${target#*:}" || status=$?
    check "a full disk ($target): refused" test "$status" -ne 0
    check "a full disk ($target): says so" grep -q "not enough room for .*small/${target#*:}" "$bad/log"
    check_eq "a full disk ($target): nothing left there" "" "$(cat "$bad/left")"
  done
else
  skip_case mount-namespace "a full disk" "no mount namespace of its own here"
fi

finish
