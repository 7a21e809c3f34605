#!/usr/bin/env bash
# Every program on the medium judged as Windows will judge it, with
# fixtures made here: signed, unsigned, signed then changed, signed by a
# certificate that has ended (with a time stamp from its life, and
# without), signed by a CA the roots do not hold, an MSI signed and not, a
# program by its header alone, and a .dll that is no program. The build
# and --check, of the image and of a stick, list each with its state; --require-signed refuses the
# medium, naming each program Windows would not trust, with nothing made.
# usage: programs_test.sh LAUNCHER SETUP_PROGRAM
. "$(dirname "$0")/lib.sh"
. "$tests_dir/signing_lib.sh"
launcher=${1:?usage: programs_test.sh LAUNCHER SETUP_PROGRAM}
program=${2:?usage: programs_test.sh LAUNCHER SETUP_PROGRAM}

keys=$work/keys
make_certificates "$keys"
old=$work/old
make_old_certificates "$old"
other=$work/other
make_certificates "$other"
cat "$keys/ca.pem" "$old/ca.pem" >"$work/roots.pem"
not_after=$(openssl x509 -in "$keys/signer.pem" -noout -enddate | sed 's/^notAfter=//')
old_end=$(openssl x509 -in "$old/signer.pem" -noout -enddate | sed 's/^notAfter=//')
then=$(cat "$old/then")

sign_file() {  # IN OUT [osslsigncode's options]: with the throw-away CA's signer
  local in=$1 out=$2
  shift 2
  osslsigncode sign -pkcs12 "$keys/signer.pfx" -readpass "$keys/password" -h sha256 "$@" -in "$in" -out "$out" >/dev/null
}
setups=$work/setups
make_setups "$setups" "$program" Orbalix20
fixtures=$setups/Extra
mkdir -p "$fixtures"
rm "$setups/Install/Orbalix20/setup.exe"
sign_file "$program" "$setups/Install/Orbalix20/setup.exe"
cp "$program" "$fixtures/unsigned.exe"
sign_file "$program" "$fixtures/changed.exe"
printf x | dd of="$fixtures/changed.exe" bs=1 seek=1100 conv=notrunc 2>/dev/null
osslsigncode sign -certs "$old/signer.pem" -key "$old/signer.key" -h sha256 -time "$then" \
  -in "$program" -out "$fixtures/ended.exe" >/dev/null
# Time-stamped in the certificate's life, by a server whose clock says so.
start_tsa then "$old" 0 "2020-02-01 00:00:00"
osslsigncode sign -certs "$old/signer.pem" -key "$old/signer.key" -h sha256 -time "$then" \
  -in "$program" -out "$work/ended-unstamped.exe" >/dev/null
osslsigncode add -ts "${tsa_url[then]}" -in "$work/ended-unstamped.exe" -out "$fixtures/ended-stamped.exe" >/dev/null
osslsigncode sign -pkcs12 "$other/signer.pfx" -readpass "$other/password" -h sha256 \
  -in "$program" -out "$fixtures/stranger.dll" >/dev/null
sign_file "$program" "$fixtures/header-only.bin"
echo "no es un programa" >"$fixtures/text.dll"
echo "léame" >"$fixtures/readme.txt"
# An MSI, from msitools' wixl.
echo hola >"$work/readme.txt"
cat >"$work/package.wxs" <<'WXS'
<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="Prueba" Language="1033" Version="1.0.0" Manufacturer="Editorial"
           UpgradeCode="6a3c1e52-3f0b-4b8e-9d38-0c6f1d7b2a11">
    <Package InstallerVersion="200" Compressed="yes"/>
    <Media Id="1" Cabinet="p.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFilesFolder">
        <Directory Id="INSTALLDIR" Name="Prueba">
          <Component Id="Main" Guid="0d6c7f3e-52a4-4d1b-8e0a-3b9f4c2e6d70">
            <File Id="readme" Name="readme.txt" Source="readme.txt"/>
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="All" Level="1"><ComponentRef Id="Main"/></Feature>
  </Product>
</Wix>
WXS
(cd "$work" && wixl -o "$fixtures/unsigned.msi" package.wxs)
sign_file "$fixtures/unsigned.msi" "$fixtures/signed.msi"

signer="/CN=Editorial de prueba; not time-stamped; certificate valid until $not_after"
# The table as the program prints it, each program once; the states the
# fixtures were made to have. The time stamp's time is its server's clock,
# started at midnight a few seconds before.
expected="Programs, as Windows will judge their signatures:
  tampered   Extra/changed.exe: signed, then changed: it no longer matches its signature
  signed     Extra/ended-stamped.exe: /CN=Editorial caducada; time-stamped Feb  1 00:00:0? 2020 GMT; certificate expired on $old_end, held by the time stamp
  expired    Extra/ended.exe: /CN=Editorial caducada; not time-stamped; certificate expired on $old_end
  signed     Extra/header-only.bin: $signer
  signed     Extra/signed.msi: $signer
untrusted-stranger
  unreadable Extra/text.dll: not a program whose signature can be read
  unsigned   Extra/unsigned.exe
  unsigned   Extra/unsigned.msi
  signed     Install/Orbalix20/setup.exe: $signer
  unsigned   instalar.exe"
table() {  # LOG: the table's lines, the stranger's reason left to its own check
  sed -n '/^Programs, as Windows will judge/,/^[^ ]/p' "$1" | sed '$!b;/^[^ ]/d' |
    sed -e 's|^  untrusted  Extra/stranger.dll: /CN=Editorial de prueba; .*|untrusted-stranger|' \
      -e 's|\(time-stamped Feb  1 00:00:0\)[0-9] 2020|\1? 2020|'
}

out=$work/out
mkdir -p "$out"
check "the medium is made, every program judged" bash -c 'bash "$@" >"$0" 2>&1' "$work/build.log" "$build" \
  --setups "$setups" --launcher "$launcher" --allow-missing --out "$out/medio.iso" --ca "$work/roots.pem"
check_eq "each program with its state, signer, time stamp and certificate" "$expected" "$(table "$work/build.log")"
check "the stranger is untrusted, with why" grep -Eq \
  "^  untrusted  Extra/stranger.dll: /CN=Editorial de prueba; self-signed certificate in certificate chain$" "$work/build.log"

check "--check of the image judges its programs alike" bash -c 'bash "$@" >"$0" 2>&1' "$work/image-check.log" \
  "$build" --check "$out/medio.iso" --ca "$work/roots.pem"
check_eq "... with the same table" "$expected" "$(table "$work/image-check.log")"

mkdir -p "$work/stick"
check "a stick is made" bash "$build" --setups "$setups" --launcher "$launcher" --allow-missing \
  --folder "$work/stick/medio"
check "--check of the stick judges its programs alike" bash -c 'bash "$@" >"$0" 2>&1' "$work/check.log" "$build" \
  --check "$work/stick/medio" --ca "$work/roots.pem"
check_eq "... with the same table" "$expected" "$(table "$work/check.log")"

rm -rf "$out" && mkdir -p "$out"
status=0
bash "$build" --setups "$setups" --launcher "$launcher" --allow-missing --out "$out/medio.iso" --ca "$work/roots.pem" \
  --require-signed >"$work/require.log" 2>&1 || status=$?
check_eq "--require-signed refuses: status 2" 2 "$status"
check_eq "... naming each program Windows would not trust" "medium: --require-signed: Windows would not trust these programs on the medium:
medium:   Extra/changed.exe: tampered
medium:   Extra/ended.exe: expired
medium:   Extra/stranger.dll: untrusted
medium:   Extra/text.dll: unreadable
medium:   Extra/unsigned.exe: unsigned
medium:   Extra/unsigned.msi: unsigned
medium:   instalar.exe: unsigned" "$(grep '^medium:' "$work/require.log" | grep -v 'without these')"
check_eq "... nothing made" "" "$(ls -A "$out")"

# A certificate that names where its revocation list is: a dry run asks
# no server for it; a build does, where osslsigncode fetches such lists.
start_tsa crl "$keys"
(
  cd "$keys"
  openssl req -newkey rsa:2048 -nodes -keyout revocable.key -out revocable.csr -subj "/CN=Editorial revocable"
  printf '%s\n' basicConstraints=CA:false keyUsage=critical,digitalSignature extendedKeyUsage=codeSigning \
    "crlDistributionPoints=URI:${tsa_url[crl]}ca.crl" >revocable.ext
  openssl x509 -req -in revocable.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out revocable.pem -days 2 \
    -extfile revocable.ext
) >"$work/revocable.log" 2>&1
mkdir -p "$work/revocable/Install/Orbalix20"
osslsigncode sign -certs "$keys/revocable.pem" -key "$keys/revocable.key" -h sha256 \
  -in "$program" -out "$work/revocable/Install/Orbalix20/setup.exe" >/dev/null
check "a dry run judges the programs" bash -c 'bash "$@" >"$0" 2>&1' "$work/dry.log" "$build" \
  --setups "$work/revocable" --launcher "$launcher" --allow-missing --dry-run --ca "$work/roots.pem"
check "... that one among them" grep -q "Install/Orbalix20/setup.exe: /CN=Editorial revocable" "$work/dry.log"
check "... asking no server for a revocation list" test ! -e "$work/tsa-crl.log"
if osslsigncode --help 2>&1 | grep -q -e -ignore-cdp; then
  check "a build asks for it" bash "$build" --setups "$work/revocable" --launcher "$launcher" --allow-missing \
    --out "$out/revocable.iso" --ca "$work/roots.pem"
  check "... as the server saw" grep -q "GET /ca.crl" "$work/tsa-crl.log"
fi

# More programs than descriptors the run may have open: every one judged,
# none passed by.
many=$work/many
make_setups "$many" "$program" Orbalix20
mkdir -p "$many/Redist"
# Empty: a copy of one out of an image takes no memory, only a descriptor.
for n in $(seq 1 80); do : >"$many/Redist/lib$n.dll"; done
check "80 programs, 48 descriptors: judged" bash -c 'ulimit -n 48 && bash "$@" >"$0" 2>&1' "$work/many.log" \
  "$build" --setups "$many" --launcher "$launcher" --allow-missing --dry-run
check_eq "... each of them" 80 "$(grep -c 'Redist/lib[0-9]*\.dll: not a program' "$work/many.log")"
# --check of their image copies each out to be judged, several at once.
check "... and made into an image" bash "$build" --setups "$many" --launcher "$launcher" --allow-missing \
  --out "$work/many.iso"
check "... whose check, with 48 descriptors, judges them" bash -c 'ulimit -n 48 && bash "$@" >"$0" 2>&1' \
  "$work/many-check.log" "$build" --check "$work/many.iso"
grep -o 'Redist/lib[0-9]*\.dll: not a program' "$work/many-check.log" >"$work/many-judged"
check_eq "... each of them" 80 "$(wc -l <"$work/many-judged")"
check "... told in the order of their paths" bash -c 'LC_ALL=C sort -c "$0"' "$work/many-judged"

# Only what Windows trusts, the launcher signed too: the gate opens.
rm -f "$fixtures"/{changed.exe,ended.exe,stranger.dll,text.dll,unsigned.exe,unsigned.msi}
check "--require-signed makes a medium whose programs are all trusted" bash "$build" --setups "$setups" \
  --launcher "$launcher" --allow-missing --out "$out/medio.iso" --ca "$work/roots.pem" --require-signed \
  --sign "$keys/signer.pfx" --password-file "$keys/password"
check "... and that medium is there" test -s "$out/medio.iso"

finish
