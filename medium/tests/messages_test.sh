#!/usr/bin/env bash
# What the command says, through the real command: a list's wrong lines
# told in the order of the lines, one a line, the rest counted; every size
# in one unit system (decimal: kB, MB, GB), the media's capacities in it
# too; every refusal of a run told together, each unknown option among
# them; a password file saved with CR LF; an empty SOURCE_DATE_EPOCH; a
# mount point inside a checked folder; a label other than the one asked.
# Runs as root: mount namespaces and tmpfs.
# usage: messages_test.sh LAUNCHER SETUP_PROGRAM
. "$(dirname "$0")/lib.sh"
launcher=$(realpath "${1:?usage: messages_test.sh LAUNCHER SETUP_PROGRAM}")
program=$(realpath "${2:?usage: messages_test.sh LAUNCHER SETUP_PROGRAM}")
export SOURCE_DATE_EPOCH=1700000000
unset INSTALAR_SIGN_PASSWORD

run() {  # COMMAND...: its status in $work/status, what it says in $work/out and $work/err
  local status=0
  "$@" >"$work/out" 2>"$work/err" || status=$?
  echo "$status" >"$work/status"
}
said() {  # PATTERN (fixed): whether the last run said it
  grep -qF -- "$1" "$work/out" "$work/err"
}
refused_with() {  # NAME PATTERN...: the last run refused, saying each
  local name=$1
  shift
  check_eq "$name: status 2" 2 "$(cat "$work/status")"
  for pattern in "$@"; do check "$name: says \"$pattern\"" said "$pattern"; done
}
setups=$work/setups
make_setups "$setups" "$program"
mkdir -p "$setups/Docs/sub"
echo "guía" >"$setups/Docs/guía.txt"
echo "nota" >"$setups/Docs/sub/nota.txt"
good=$work/good
mkdir -p "$good"
bash "$build" --launcher "$launcher" --setups "$setups" --out "$good/medio.iso" --folder "$good/usb" \
  --label MYLABEL >"$work/good.log" 2>&1 || {
  cat "$work/good.log"
  exit 1
}
said_all=$work/said-all  # everything the runs below said, for the units
cat "$work/good.log" >"$said_all"
keep_said() { cat "$work/out" "$work/err" >>"$said_all"; }

# A list's wrong lines: malformed, outside the medium, repeated, mixed,
# among other damage; told in the order of the lines, one a line, twenty at
# most, then counted.
usb=$work/usb-lines
cp -a "$good/usb" "$usb"
chmod u+w "$usb/instalar.sha256" "$usb" "$usb/Docs"
touch "$usb/añadido.txt" "$usb/Docs/zz.txt"
# Among the list's lines, above its own checksum, which is made again: a
# line after it would be told as well.
sed -i '$d' "$usb/instalar.sha256"
first=$(($(wc -l <"$usb/instalar.sha256") + 1))
hex=$(sha256sum <"$setups/Docs/guía.txt" | cut -c1-64)
expected=()
for i in $(seq 0 39); do
  case $((i % 3)) in
    0) echo "no es una línea $i" && expected+=("line $((first + i)): neither \"SHA-256  PATH\" nor \"# folder PATH\"") ;;
    1) echo "$hex  ../fuera$i" && expected+=("line $((first + i)): ../fuera$i names a place outside the medium") ;;
    2) echo "$hex  Docs/guía.txt" && expected+=("line $((first + i)): Docs/guía.txt is listed twice") ;;
  esac
done >>"$usb/instalar.sha256"
printf '# sha256 of the lines above: %s\n' "$(sha256sum <"$usb/instalar.sha256" | cut -c1-64)" >>"$usb/instalar.sha256"
told=$(printf 'medium:   instalar.sha256: %s\n' "${expected[@]:0:20}")
told+=$'\n'"medium:   instalar.sha256: and 20 more wrong lines, up to line $((first + 39))"
for form in "by its list" "against its setups"; do
  arguments=(--check "$usb")
  [ "$form" = "by its list" ] || arguments+=(--setups "$setups" --launcher "$launcher" --label MYLABEL)
  run bash "$build" "${arguments[@]}"
  check_eq "a list with 40 wrong lines, $form: status 1" 1 "$(cat "$work/status")"
  check_eq "a list with 40 wrong lines, $form: told in their order, one a line, the rest counted" "$told" \
    "$(grep -F 'medium:   instalar.sha256: ' "$work/err")"
  check "a list with 40 wrong lines, $form: no line of more than 200 characters" \
    awk 'length > 200 { print FNR ": " length " characters"; bad = 1 } END { exit bad }' "$work/err"
done

# One unit system: the image's size, each file's, and the media's
# capacities (what each holds, rounded down) in decimal units.
run bash "$build" --launcher "$launcher" --setups "$setups" --dry-run
keep_said
bytes=$(sed -nE 's/^Image size: .* \(([0-9]+) bytes\)$/\1/p' "$work/out")
check_eq "a dry run: the image's size in decimal units" "Image size: $(decimal_size "${bytes:-0}") (${bytes:-?} bytes)" \
  "$(grep '^Image size: ' "$work/out")"
check_eq "a dry run: the media's capacities in the same units" \
  "Fits: CD (737.2 MB), DVD-5 (4.7 GB), DVD-9 (8.5 GB)" "$(grep '^Fits: ' "$work/out")"
for row in "instalar.exe|$launcher" "Install/Setup/setup.exe|$program" "Docs/guía.txt|$setups/Docs/guía.txt"; do
  check_eq "a dry run: $(basename "${row#*|}") listed in decimal units" \
    "$(printf '  %10s  %s' "$(decimal_size "$(stat -c %s "${row#*|}")")" "${row%%|*}")" \
    "$(grep -E "^ +[0-9.]+ [kMG]?B  ${row%%|*}\$" "$work/out")"
done
image_bytes=$(stat -c %s "$good/medio.iso")
check "a made image: its size in decimal units" \
  grep -qF "Image: $good/medio.iso, $(decimal_size "$image_bytes") ($image_bytes bytes)" "$work/good.log"
check "a made folder: its size in decimal units" \
  grep -qE "^Folder: $good/usb, [0-9.]+ [kMG]?B \([0-9]+ bytes\)$" "$work/good.log"
if unshare --mount --propagation private true 2>/dev/null; then
  mkdir -p "$work/small"
  run on_tmpfs 16k "$work/small" bash "$build" --launcher "$launcher" --setups "$setups" \
    --folder "$work/small/usb" --dry-run
  keep_said
  check "not enough room: both sizes in decimal units" \
    grep -qE "not enough room for .*small/usb: the medium needs [0-9.]+ [kMG]?B, .*small has [0-9.]+ [kMG]?B free" \
    "$work/err"
else
  skip_case mount-namespace "not enough room" "no mount namespace of its own here"
fi

# Every refusal of a run told together, whatever stage finds it.
run env SOURCE_DATE_EPOCH=mañana bash "$build" --launcher "$launcher" --setups "$setups" \
  --out "$setups/dentro.iso" --label bajo
keep_said
refused_with "a bad label, date and image" 'the volume label "bajo" is not valid' \
  "SOURCE_DATE_EPOCH must be a number of seconds" "dentro.iso lies inside the setups folder"
echo "no es un certificado" >"$work/cert.pfx"
run bash "$build" --launcher "$launcher" --setups "$setups" --out "$work/firmado.iso" --label bajo \
  --sign "$work/cert.pfx"
refused_with "a bad label and no password" 'the volume label "bajo" is not valid' \
  "--sign needs the password: --password-file FILE or INSTALAR_SIGN_PASSWORD"
run bash "$build" --launcher "$launcher" --setups "$setups" --ouput "$work/A.iso" --lable X
refused_with "two unknown options" "unknown argument: --ouput" "unknown argument: --lable"
run bash "$build" --check "$good/usb" --nueva --force --label MYLABEL
refused_with "a check with an unknown option, --force and --label" "unknown argument: --nueva" "goes without" \
  "--label goes with --setups"
check_eq "refused runs: nothing written" "" "$(ls "$work" | grep -E '\.iso' || true)"

# An empty SOURCE_DATE_EPOCH is a mistake, not an unset one.
run env SOURCE_DATE_EPOCH= bash "$build" --launcher "$launcher" --setups "$setups" --out "$work/vacío.iso"
refused_with "an empty SOURCE_DATE_EPOCH" "SOURCE_DATE_EPOCH is empty"
check "an empty SOURCE_DATE_EPOCH: nothing written" test ! -e "$work/vacío.iso"

# A password file as editors save it: one line end, LF or CR LF, or none.
keys=$work/keys
make_certificates "$keys"
password=$(cat "$keys/password")
for row in "LF|\n" "CR LF|\r\n" "no line end|"; do
  printf "%s${row#*|}" "$password" >"$work/password"
  run bash "$build" --launcher "$launcher" --setups "$setups" --out "$work/clave.iso" --sign "$keys/signer.pfx" \
    --password-file "$work/password" --ca "$keys/ca.pem"
  check_eq "a password file with ${row%%|*}: signed" 0 "$(cat "$work/status")"
  [ "$(cat "$work/status")" = 0 ] || cat "$work/err"
  rm -f "$work"/clave.iso*
done
# A time-stamp server that does not answer (nothing listens on port 1) is
# a failure outside the job, not a refusal: the server is named.
run bash "$build" --launcher "$launcher" --setups "$setups" --out "$work/sello.iso" --sign "$keys/signer.pfx" \
  --password-file "$keys/password" --ca "$keys/ca.pem" --timestamp http://127.0.0.1:1/
check_eq "a time-stamp server that cannot be reached: status 3" 3 "$(cat "$work/status")"
check "a time-stamp server that cannot be reached: says so" \
  said "no time-stamp server gave the signature a time stamp:"
check "a time-stamp server that cannot be reached: names it" said "medium:   http://127.0.0.1:1/: "
check "a time-stamp server that cannot be reached: nothing written" test ! -e "$work/sello.iso"

# A mount point inside a checked folder is told as one, by the list and
# against the setups.
if unshare --mount --propagation private true 2>/dev/null; then
  for folder in Docs Docs/sub; do
    for form in "by its list" "against its setups"; do
      arguments=(--check "$good/usb")
      [ "$form" = "by its list" ] || arguments+=(--setups "$setups" --launcher "$launcher" --label MYLABEL)
      run on_tmpfs 1m "$good/usb/$folder" bash "$build" "${arguments[@]}"
      check_eq "a mount point on $folder, $form: told as one" "medium:   $folder/: is a mount point" \
        "$(grep -F "medium:   $folder/:" "$work/err")"
    done
  done
else
  skip_case mount-namespace "a mount point inside a checked folder" "no mount namespace of its own here"
fi

# A label other than the one asked: both named.
run bash "$build" --check "$good/usb" --setups "$setups" --launcher "$launcher" --label OTRA
check_eq "a stick made with another label: status 1" 1 "$(cat "$work/status")"
check_eq "a stick made with another label: both labels named" \
  "medium:   autorun.inf: names the label MYLABEL, OTRA expected" "$(grep -F 'autorun.inf' "$work/err")"

# Of everything said above, no size in binary units, and none without its
# space.
check "one unit system: no KiB, MiB or GiB, no KB, no 1.5MB" \
  bash -c '! grep -nE "[KMG]iB|[0-9.]KB|[0-9](B|kB|MB|GB)\b" "$1"' _ "$said_all"

finish
