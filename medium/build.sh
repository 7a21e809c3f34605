#!/usr/bin/env bash
# Builds a distribution medium: a CD/DVD image (ISO 9660 with Joliet and
# Rock Ridge) or a folder for a USB stick, holding instalar.exe, an
# autorun.inf and the publisher's setups.
#
#   bash medium/build.sh --setups DIR (--out FILE.iso | --folder DIR) [options]
#
#   --setups DIR          the setups as the launcher looks for them
#                         (Install/Orbalix20/setup.exe ...) and anything
#                         else to go on the medium, copied as it is
#   --out FILE.iso        write an image
#   --folder DIR          write the same tree to a folder (a USB stick)
#   --launcher FILE       the launcher to put on the medium (default
#                         build/windows/instalar.exe, built if missing)
#   --label LABEL         the volume label (default ORBALIX): 1 to 16 of
#                         A-Z 0-9 _
#   --sign FILE.pfx       sign the launcher with this certificate and key;
#                         the password comes from --password-file FILE or
#                         the environment variable INSTALAR_SIGN_PASSWORD
#   --timestamp URL       an RFC 3161 time-stamp server for the signature
#   --ca FILE             the trusted roots the signature is verified
#                         against (default the system's)
#   --allow-missing       make the medium even if some setups are missing
#   --force               replace an existing image or folder
#   --dry-run             print what the medium would hold, the image's
#                         size and the media it fits; write nothing
#
# The same inputs give the same image, byte for byte: every date on it is
# SOURCE_DATE_EPOCH if set, else the newest modification time among the
# inputs; owners and permissions are fixed. Nothing is left behind on
# failure: the image and the folder are written under temporary names and
# renamed only when complete.
set -euo pipefail
export LC_ALL=C.UTF-8
repository=$(cd "$(dirname "$0")/.." && pwd)

fail() {
  printf 'medium: %s\n' "$@" >&2
  exit 1
}

usage() {
  sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"
  exit "${1:-0}"
}

setups='' out='' folder='' launcher='' label=ORBALIX pfx='' password_file='' timestamp='' ca=''
allow_missing=0 force=0 dry_run=0
while [ $# -gt 0 ]; do
  case $1 in
    --setups | --out | --folder | --launcher | --label | --sign | --password-file | --timestamp | --ca)
      [ $# -ge 2 ] || fail "$1 needs a value"
      case $1 in
        --setups) setups=$2 ;;
        --out) out=$2 ;;
        --folder) folder=$2 ;;
        --launcher) launcher=$2 ;;
        --label) label=$2 ;;
        --sign) pfx=$2 ;;
        --password-file) password_file=$2 ;;
        --timestamp) timestamp=$2 ;;
        --ca) ca=$2 ;;
      esac
      shift 2
      ;;
    --password | --pass) fail "a password is never taken from the command line: use --password-file FILE or INSTALAR_SIGN_PASSWORD" ;;
    --allow-missing) allow_missing=1 && shift ;;
    --force) force=1 && shift ;;
    --dry-run) dry_run=1 && shift ;;
    -h | --help) usage ;;
    *) fail "unknown argument: $1 (see --help)" ;;
  esac
done

. "$repository/tools/packages.sh"
packages=(xorriso perl)
[ -n "$pfx" ] && packages+=(osslsigncode openssl ca-certificates)
need_packages "${packages[@]}"

# --- What is asked for --------------------------------------------------------

[ -n "$setups" ] || fail "--setups DIR is required"
[ -n "$out$folder" ] || [ $dry_run = 1 ] || fail "say where the medium goes: --out FILE.iso or --folder DIR"
[ -d "$setups" ] || fail "the setups folder $setups does not exist"
[ -r "$setups" ] && [ -x "$setups" ] || fail "the setups folder $setups cannot be read"
setups=$(cd "$setups" && pwd)

# ISO 9660 allows d-characters (A-Z 0-9 _) and 32 of them; Joliet, whose
# label Windows shows, 16.
if ! [[ $label =~ ^[A-Z0-9_]{1,16}$ ]]; then
  fail "the volume label \"$label\" is not valid: use 1 to 16 characters of A-Z, 0-9 and _ (ISO 9660 allows no others, Joliet no more than 16)"
fi

for target in "$out" "$folder"; do
  [ -n "$target" ] || continue
  if [ -e "$target" ] || [ -L "$target" ]; then
    [ $force = 1 ] || fail "$target already exists; use --force to replace it"
    [ "$target" = "$out" ] && [ -d "$target" ] && fail "$target is a folder, not an image file"
  fi
  parent=$(dirname "$target")
  [ -d "$parent" ] || fail "the folder $parent for $target does not exist"
  [ -w "$parent" ] || fail "the folder $parent for $target is not writable"
done
case ${out:-x.iso} in *.iso | *.ISO) ;; *) fail "the image name $out should end in .iso" ;; esac
# Inside the setups, the medium would end up on itself.
for target in "$out" "$folder"; do
  [ -n "$target" ] || continue
  target_real=$(cd "$(dirname "$target")" && pwd)/$(basename "$target")
  case $target_real/ in "$setups"/*) fail "$target lies inside the setups folder" ;; esac
done

if [ -n "$pfx" ]; then
  [ -z "$password_file" ] || [ -r "$password_file" ] || fail "the password file $password_file cannot be read"
  [ -f "$pfx" ] && [ -r "$pfx" ] || fail "the certificate $pfx cannot be read"
  [ -z "$ca" ] || [ -r "$ca" ] || fail "the trusted roots file $ca cannot be read"
else
  [ -z "$password_file$timestamp$ca" ] || fail "--password-file, --timestamp and --ca go with --sign"
fi

# --- The setups -----------------------------------------------------------------

# Where the launcher looks, as it names them in its error box.
expected=(Install/Orbalix20/setup.exe Install/Quendra20/setup.exe Install/Velsari20/setup.exe Install/Setup/setup.exe)

# Names that differ only in case: Rock Ridge and Linux tell them apart,
# Windows does not, so on Windows one of them would be unreachable.
clashes=$(cd "$setups" && find . -mindepth 1 -print0 | perl -0 -CSD -ne '
  chomp; my ($dir, $name) = m{^(.*)/([^/]*)$};
  push @{$seen{"$dir/" . lc $name}}, substr($_, 2);
  END { print join("  ", sort @{$seen{$_}}), "\n" for sort grep { @{$seen{$_}} > 1 } keys %seen }')
[ -z "$clashes" ] || fail "these names differ only in case, which Windows cannot tell apart:" "$clashes"

for name in instalar.exe autorun.inf; do
  found=$(cd "$setups" && find . -mindepth 1 -maxdepth 1 -iname "$name")
  [ -z "$found" ] || fail "the setups folder holds its own ${found#./}; this command puts $name on the medium"
done

missing=() wrong_case=()
for path in "${expected[@]}"; do
  [ -f "$setups/$path" ] && continue
  found=$(cd "$setups" && find . -ipath "./$path" -type f | head -n 1)
  if [ -n "$found" ]; then
    wrong_case+=("${found#./} (the launcher looks for $path)")
  else
    missing+=("$path")
  fi
done
[ ${#wrong_case[@]} -eq 0 ] ||
  fail "these setups differ in case from what the launcher looks for; Windows would find them, Linux and Rock Ridge readers would not:" "${wrong_case[@]/#/  }"
if [ ${#missing[@]} -gt 0 ]; then
  if [ $allow_missing = 0 ]; then
    fail "these setups are missing from $setups (their entries would show \"Error No. 53\"):" \
      "${missing[@]/#/  }" "add them, or use --allow-missing to make the medium without them"
  fi
  printf 'medium: without these setups (their entries will show "Error No. 53"):\n' >&2
  printf '  %s\n' "${missing[@]}" >&2
fi

# --- The launcher -----------------------------------------------------------------

if [ -z "$launcher" ]; then
  launcher=$repository/build/windows/instalar.exe
  if [ ! -f "$launcher" ]; then
    echo "Building the Windows launcher..."
    need_packages cmake ninja-build g++-mingw-w64-x86-64-posix mingw-w64-tools
    (cd "$repository" && cmake --preset windows >/dev/null && cmake --build --preset windows --target instalar) ||
      fail "the Windows launcher did not build"
  fi
fi
[ -f "$launcher" ] && [ -r "$launcher" ] || fail "the launcher $launcher cannot be read"

# --- Working files, removed at the end whatever happens ---------------------------

work=$(mktemp -d)
partial=()
finished=0
cleanup() {
  [ $finished = 1 ] || { [ ${#partial[@]} -eq 0 ] || rm -rf "${partial[@]}"; }
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

cp "$launcher" "$work/instalar.exe"

if [ -n "$pfx" ]; then
  # The password goes to the tools in a private file, never on a command line.
  umask 077
  if [ -n "$password_file" ]; then
    cp "$password_file" "$work/password"
  elif [ -n "${INSTALAR_SIGN_PASSWORD+set}" ]; then
    printf '%s' "$INSTALAR_SIGN_PASSWORD" >"$work/password"
  else
    fail "--sign needs the password: --password-file FILE or INSTALAR_SIGN_PASSWORD"
  fi
  umask 022
  if ! openssl pkcs12 -in "$pfx" -passin "file:$work/password" -noout 2>"$work/openssl.log"; then
    if grep -qi 'invalid password\|mac verify' "$work/openssl.log"; then
      fail "the password for $pfx is wrong"
    fi
    fail "$pfx is not a readable PKCS#12 certificate file:" "$(head -n 3 "$work/openssl.log")"
  fi
  sign=(osslsigncode sign -pkcs12 "$pfx" -readpass "$work/password" -h sha256 -n "Instalación")
  [ -z "$timestamp" ] || sign+=(-ts "$timestamp")
  rm -f "$work/instalar.exe"
  "${sign[@]}" -in "$launcher" -out "$work/instalar.exe" >"$work/sign.log" 2>&1 ||
    fail "signing the launcher failed:" "$(tail -n 5 "$work/sign.log")"
  verify=(osslsigncode verify -in "$work/instalar.exe")
  [ -z "$ca" ] || verify+=(-CAfile "$ca")
  "${verify[@]}" >"$work/verify.log" 2>&1 ||
    fail "the signed launcher does not verify:" "$(grep -i 'fail\|error' "$work/verify.log" | head -n 5)"
  echo "Signed instalar.exe: $(grep -m1 'Subject:' "$work/verify.log" | sed 's/^[[:space:]]*//')"
fi

# Plain ASCII, so that every Windows code page reads it alike; CR LF.
printf '%s\r\n' '[autorun]' 'open=instalar.exe' 'icon=instalar.exe,0' 'label=Orbalix' \
  'action=Instalar Orbalix, Quendra y Velsari' >"$work/autorun.inf"

# --- Dates ----------------------------------------------------------------------------

if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
  [[ $SOURCE_DATE_EPOCH =~ ^[0-9]+$ ]] || fail "SOURCE_DATE_EPOCH must be a number of seconds"
  epoch=$SOURCE_DATE_EPOCH
else
  epoch=$({
    find "$setups" -printf '%Ts\n'
    stat -c %Y "$launcher"
  } | sort -n | tail -n 1)
fi
touch -d "@$epoch" "$work/instalar.exe" "$work/autorun.inf"

# --- What goes on the medium ----------------------------------------------------

content_bytes=$(( $(find "$setups" -type f -printf '%s\n' | awk '{ s += $1 } END { printf "%.0f\n", s }') \
  + $(stat -c %s "$work/instalar.exe") + $(stat -c %s "$work/autorun.inf") ))

human() { numfmt --to=iec --suffix=B --format=%.1f "$1"; }

echo "The medium holds:"
{
  printf '%s\t%s\n' "$(stat -c %s "$work/autorun.inf")" autorun.inf
  printf '%s\t%s\n' "$(stat -c %s "$work/instalar.exe")" instalar.exe
  (cd "$setups" && find . -type f -printf '%s\t%P\n' | LC_ALL=C sort -t $'\t' -k2)
} | while IFS=$'\t' read -r size path; do printf '  %10s  %s\n' "$(human "$size")" "$path"; done

# Free room where the result goes, in bytes.
room() { df -P -B1 "$1" | awk 'NR == 2 { print $4 }'; }

# --- The image ----------------------------------------------------------------------

if [ -n "$out" ] || [ $dry_run = 1 ]; then
  # Same tree, same order, same dates, owners and permissions every time.
  # Joliet carries the names Windows shows, case kept, up to 103 characters.
  # The output device comes first: the tree is built for it.
  # xorriso notices that the writing has ended only when it next reports
  # progress, once a second by default: every tenth of a second wastes less
  # of it. A larger buffer between the reading and the writing thread keeps
  # the two busy at once. Neither changes a byte of the image.
  iso() { SOURCE_DATE_EPOCH=$epoch xorriso -no_rc -abort_on FAILURE -return_with SORRY 32 -report_about SORRY \
    -pacifier interval=0.1 -fs 64m -outdev "$1" "${tree[@]}" "${@:2}"; }
  tree=(-joliet on -rockridge on -compliance iso_9660_level=3:joliet_long_names
    -volid "$label" -volset_id "$label" -publisher Orbalix -application_id instalar
    -map "$setups" / -map "$work/instalar.exe" /instalar.exe -map "$work/autorun.inf" /autorun.inf
    -chown_r 0 / -- -chgrp_r 0 / -- -chmod_r a+r,a-w / -- -find / -type d -exec chmod a+x --
    -alter_date_r b "=$epoch" / -- -alter_date_r c "=$epoch" / --
    -volume_date all_file_dates "=$epoch"
    -volume_date uuid "$(date -u -d "@$epoch" +%Y%m%d%H%M%S00)"
    -iso_nowtime "=$epoch")

  # Foreseen for a file like the one to be written, which is then not made.
  sectors=$(iso "stdio:$work/size.iso" -print_size -rollback_end 2>"$work/size.log" | sed -n 's/^Image size *: *\([0-9]*\)s.*/\1/p') ||
    sectors=
  [ -n "$sectors" ] || fail "could not work out the image size:" "$(tail -n 5 "$work/size.log")"
  image_bytes=$((sectors * 2048))

  cd_bytes=$((360000 * 2048))
  dvd5_bytes=$((2295104 * 2048))
  dvd9_bytes=$((4173824 * 2048))
  fits=()
  [ $image_bytes -le $cd_bytes ] && fits+=("CD (700 MB)")
  [ $image_bytes -le $dvd5_bytes ] && fits+=("DVD-5 (4.7 GB)")
  [ $image_bytes -le $dvd9_bytes ] && fits+=("DVD-9 (8.5 GB)")
  if [ ${#fits[@]} -eq 0 ]; then
    fail "the image would take $(human $image_bytes) ($image_bytes bytes), more than a DVD-9 holds ($dvd9_bytes bytes); it fits no medium"
  fi

  if [ $dry_run = 1 ]; then
    echo "Image size: $(human $image_bytes) ($image_bytes bytes)"
    echo "Fits: ${fits[*]/%/,}" | sed 's/,$//'
    finished=1
    exit 0
  fi

  available=$(room "$(dirname "$out")")
  [ "$available" -ge "$image_bytes" ] ||
    fail "not enough room for $out: the image needs $(human $image_bytes), $(dirname "$out") has $(human "$available") free"

  image_part=$(mktemp "$(dirname "$out")/.$(basename "$out").XXXXXX")
  partial+=("$image_part")
  rm -f "$image_part" # xorriso makes the file itself
  if ! iso "stdio:$image_part" -commit >"$work/write.log" 2>&1; then
    fail "writing the image failed:" "$(grep -v '^ *$' "$work/write.log" | tail -n 5)"
  fi
  actual=$(stat -c %s "$image_part")
  [ "$actual" -le $image_bytes ] || fail "the image came out larger than foreseen ($actual bytes)"
  mv -f "$image_part" "$out"
  echo "Image: $out, $(human "$actual") ($actual bytes), volume label $label"
  echo "Fits: ${fits[*]/%/,}" | sed 's/,$//'
fi

# --- The folder -------------------------------------------------------------------

if [ -n "$folder" ]; then
  available=$(room "$(dirname "$folder")")
  [ "$available" -ge "$content_bytes" ] ||
    fail "not enough room for $folder: the medium needs $(human "$content_bytes"), $(dirname "$folder") has $(human "$available") free"
  folder_part=$(mktemp -d "$(dirname "$folder")/.$(basename "$folder").XXXXXX")
  partial+=("$folder_part")
  chmod 755 "$folder_part"
  cp -R --preserve=timestamps "$setups/." "$folder_part/" 2>"$work/copy.log" &&
    cp --preserve=timestamps "$work/instalar.exe" "$work/autorun.inf" "$folder_part/" 2>>"$work/copy.log" ||
    fail "copying to $folder failed:" "$(tail -n 5 "$work/copy.log")"
  sync -f "$folder_part" 2>/dev/null || true
  if [ -e "$folder" ] || [ -L "$folder" ]; then
    # Kept until the new one is in place.
    old=$(mktemp -d "$(dirname "$folder")/.$(basename "$folder").old.XXXXXX")
    mv -f "$folder" "$old/"
    partial+=("$old")
  fi
  mv "$folder_part" "$folder"
  [ -z "${old:-}" ] || rm -rf "$old"
  echo "Folder: $folder, $(human "$content_bytes") ($content_bytes bytes)"
fi
finished=1
