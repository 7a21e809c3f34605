#!/usr/bin/env bash
# Signing the launcher on its way onto the medium, with a throw-away CA and
# code-signing certificate made here: the launcher on the image verifies
# against that CA, a tampered copy does not, and a wrong password or a bad
# certificate file stops the command with nothing made.
# usage: signing_test.sh LAUNCHER SETUP_PROGRAM
. "$(dirname "$0")/lib.sh"
launcher=${1:?usage: signing_test.sh LAUNCHER SETUP_PROGRAM}
program=${2:?usage: signing_test.sh LAUNCHER SETUP_PROGRAM}

keys=$work/keys
make_certificates "$keys"
setups=$work/setups
make_setups "$setups" "$program"
out=$work/out
mkdir -p "$out"

verify() {  # FILE: against the throw-away CA only
  osslsigncode verify -in "$1" -CAfile "$keys/ca.pem"
}
signed_launcher() {  # IMAGE DESTINATION
  xorriso -osirrox on -indev "$1" -extract /instalar.exe "$2" >/dev/null 2>&1 && chmod u+w "$2"
}

# The password from a file, and from the environment.
check "signs with the password from a file" bash "$build" --setups "$setups" --launcher "$launcher" \
  --out "$out/file.iso" --sign "$keys/signer.pfx" --password-file "$keys/password" --ca "$keys/ca.pem"
signed_launcher "$out/file.iso" "$work/file.exe"
check "the launcher on the medium verifies against the CA" verify "$work/file.exe"
check "the signature names the publisher" bash -c "verify() { osslsigncode verify -in \"\$1\" -CAfile '$keys/ca.pem'; }; verify '$work/file.exe' | grep -q 'Subject:.*CN=Editorial de prueba'"
check "the launcher given stays unsigned" bash -c "! osslsigncode verify -in '$launcher' -CAfile '$keys/ca.pem'"
check "the signed launcher is the launcher with a signature" \
  bash -c "osslsigncode remove-signature -in '$work/file.exe' -out '$work/unsigned.exe' && cmp '$launcher' '$work/unsigned.exe'"

check "signs with the password from INSTALAR_SIGN_PASSWORD" env INSTALAR_SIGN_PASSWORD="$(cat "$keys/password")" \
  bash "$build" --setups "$setups" --launcher "$launcher" --out "$out/env.iso" --sign "$keys/signer.pfx" \
  --ca "$keys/ca.pem"
signed_launcher "$out/env.iso" "$work/env.exe"
check "... and that one verifies too" verify "$work/env.exe"

# A changed byte anywhere the signature covers breaks it.
tamper() {  # OFFSET: in a copy of the signed launcher
  cp "$work/file.exe" "$work/tampered.exe"
  local byte
  byte=$(od -An -tu1 -j "$1" -N1 "$work/tampered.exe" | tr -d ' ')
  printf "\\$(printf '%03o' $(((byte + 1) % 256)))" |
    dd of="$work/tampered.exe" bs=1 seek="$1" conv=notrunc 2>/dev/null
  ! cmp -s "$work/file.exe" "$work/tampered.exe" || return 1
  ! verify "$work/tampered.exe"
}
check "a tampered copy fails (code)" tamper 4096
check "a tampered copy fails (resources at the end)" tamper $(($(stat -c %s "$launcher") - 100))

# The certificate and its password.
echo "no es la clave" >"$work/wrong"
echo "esto no es un certificado" >"$work/garbage.pfx"
cp "$keys/signer.pfx" "$work/unreadable.pfx"
chmod 000 "$work/unreadable.pfx"
other=$work/other
make_certificates "$other"

# name | arguments after --setups, --launcher and --out | what the message must say
sign_rows=(
  "a wrong password|--sign $keys/signer.pfx --password-file $work/wrong|the password for .*signer.pfx is wrong"
  "a wrong password in the environment|--sign $keys/signer.pfx|the password for .*signer.pfx is wrong"
  "no password at all|--sign $keys/signer.pfx|needs the password: --password-file FILE or INSTALAR_SIGN_PASSWORD"
  "a folder as certificate|--sign $keys --password-file $keys/password|the certificate .*keys cannot be read"
  "a missing certificate|--sign $work/none.pfx --password-file $keys/password|the certificate .*none.pfx cannot be read"
  "a file that is no certificate|--sign $work/garbage.pfx --password-file $keys/password|garbage.pfx is not a readable PKCS#12 certificate file"
  "a missing password file|--sign $keys/signer.pfx --password-file $work/none|the password file .*none cannot be read"
  "a CA that did not issue it|--sign $keys/signer.pfx --password-file $keys/password --ca $other/ca.pem|the signed launcher does not verify"
  "a password on the command line|--sign $keys/signer.pfx --pass secreto|never taken from the command line"
)
# Root reads any file; the unreadable certificate is a row only for others.
[ "$(id -u)" -eq 0 ] ||
  sign_rows+=("an unreadable certificate|--sign $work/unreadable.pfx --password-file $keys/password|cannot be read")
for row in "${sign_rows[@]}"; do
  IFS='|' read -r name arguments message <<<"$row"
  rm -rf "$out" && mkdir -p "$out"
  status=0
  environment=()
  [[ $name == *environment* ]] && environment=(INSTALAR_SIGN_PASSWORD="no es la clave")
  # shellcheck disable=SC2086 # the arguments are words without spaces
  env -u INSTALAR_SIGN_PASSWORD "${environment[@]}" bash "$build" --setups "$setups" --launcher "$launcher" \
    --out "$out/medio.iso" $arguments >"$work/log" 2>&1 || status=$?
  check "$name: refused" test "$status" -ne 0
  check "$name: says so" grep -Eq "$message" "$work/log"
  check_eq "$name: nothing made" "" "$(ls -A "$out")"
done

finish
