#!/usr/bin/env bash
# Signing with a key that never leaves its token: SoftHSM2 as the token,
# the key pair made inside it, its certificate issued by a throw-away CA.
# The launcher on the medium verifies; the PIN is in no argument list, no
# environment and no file, only in pipes; a wrong PIN, a missing key, a
# missing module each refuse with their own message and nothing made; a dry
# run opens the key and signs nothing, asking no time-stamp server.
# usage: token_test.sh LAUNCHER SETUP_PROGRAM
. "$(dirname "$0")/lib.sh"
. "$tests_dir/signing_lib.sh"
launcher=${1:?usage: token_test.sh LAUNCHER SETUP_PROGRAM}
program=${2:?usage: token_test.sh LAUNCHER SETUP_PROGRAM}

keys=$work/keys
make_certificates "$keys"
token=$work/token
make_token "$token" "$keys"
uri=$(cat "$token/uri")
setups=$work/setups
make_setups "$setups" "$program"
out=$work/out
mkdir -p "$out"
unset INSTALAR_SIGN_PASSWORD

verify() {  # FILE: against the throw-away CA only
  osslsigncode verify -in "$1" -CAfile "$keys/ca.pem"
}
signed_launcher() {  # IMAGE DESTINATION
  xorriso -osirrox on -indev "$1" -extract /instalar.exe "$2" >/dev/null 2>&1 && chmod u+w "$2"
}

check "the key was made inside the token and cannot leave it" bash -c "pkcs11-tool --module $softhsm_module \
  --token-label Editorial --login --pin \$(cat '$token/pin') -O --type privkey | grep -q 'never extractable'"

# The PIN from a file, traced: every program started and every write made.
check "signs with the key on the token, the PIN from a file" \
  strace -f -qq -v -s 256 -y -e trace=execve,write,pwrite64,writev,sendto -o "$work/trace" \
  bash "$build" --setups "$setups" --launcher "$launcher" --out "$out/token.iso" \
  --sign "$uri" --certificate "$token/chain.pem" --pkcs11-module "$softhsm_module" \
  --password-file "$token/pin" --ca "$keys/ca.pem"
signed_launcher "$out/token.iso" "$work/token.exe"
check "the launcher on the medium verifies against the CA" verify "$work/token.exe"
check "the signature names the token's certificate" bash -c "osslsigncode verify -in '$work/token.exe' \
  -CAfile '$keys/ca.pem' | grep -q 'Subject:.*CN=Editorial del token'"
check "the signed launcher is the launcher with a signature" \
  bash -c "osslsigncode remove-signature -in '$work/token.exe' -out '$work/unsigned.exe' && cmp '$launcher' '$work/unsigned.exe'"
pin=$(cat "$token/pin")
check "the trace saw the PIN handed over (through a pipe)" grep -q "write(.*<pipe:.*$pin" "$work/trace"
check "the PIN is in no program's arguments or environment" bash -c "! grep 'execve(' '$work/trace' | grep -F '$pin'"
check "the PIN is written nowhere but to a pipe" bash -c "! grep -F '$pin' '$work/trace' | grep -v 'execve(' | grep -v '<pipe:'"

check "signs with the PIN from INSTALAR_SIGN_PASSWORD and p11-kit's modules (no --pkcs11-module)" \
  env INSTALAR_SIGN_PASSWORD="$pin" bash "$build" --setups "$setups" --launcher "$launcher" \
  --out "$out/env.iso" --sign "$uri" --certificate "$token/chain.pem" --ca "$keys/ca.pem"
signed_launcher "$out/env.iso" "$work/env.exe"
check "... and that one verifies too" verify "$work/env.exe"

# A dry run opens the key with its PIN and signs nothing: no server is asked.
start_tsa dry "$keys"
check "a dry run with the token succeeds" bash -c 'bash "$@" >"$0" 2>&1' "$work/dry.log" "$build" --setups "$setups" \
  --launcher "$launcher" --dry-run --sign "$uri" --certificate "$token/chain.pem" \
  --pkcs11-module "$softhsm_module" --password-file "$token/pin" --ca "$keys/ca.pem" --timestamp "${tsa_url[dry]}"
check "... says that the key opened and nothing was signed" grep -q "Signing checked: the key, its certificate and its PIN can be read" "$work/dry.log"
check "... and asks no time-stamp server" test ! -e "$work/tsa-dry.log"
check "a dry run with a PKCS#12 file succeeds" bash -c 'bash "$@" >"$0" 2>&1' "$work/dry.log" "$build" \
  --setups "$setups" --launcher "$launcher" --dry-run --sign "$keys/signer.pfx" --password-file "$keys/password" \
  --timestamp "${tsa_url[dry]}"
check "... and says its password opened it" grep -q "Signing checked: .* its password can be read" "$work/dry.log"
check "... and asks no time-stamp server either" test ! -e "$work/tsa-dry.log"

echo "not a module" >"$work/notamodule.so"
echo 000000000 >"$work/wrong-pin"
other=$work/other
make_certificates "$other"
common="--certificate $token/chain.pem --pkcs11-module $softhsm_module"
# name | arguments after --setups, --launcher and --out (or --dry-run) | status | what the message must say
token_rows=(
  "a wrong PIN|--sign $uri $common --password-file $work/wrong-pin|2|the PIN for pkcs11:token=Editorial.* is wrong"
  "a wrong PIN in a dry run|--sign $uri $common --password-file $work/wrong-pin --dry-run|2|the PIN for pkcs11:.* is wrong"
  "no PIN at all|--sign $uri $common|2|needs the PIN: --password-file FILE or INSTALAR_SIGN_PASSWORD"
  "a key the token does not hold|--sign pkcs11:token=Editorial;object=nada;type=private $common --password-file $token/pin|2|no private key at pkcs11:token=Editorial;object=nada"
  "a missing module|--sign $uri --certificate $token/chain.pem --pkcs11-module $work/none.so --password-file $token/pin|2|the PKCS#11 module .*none.so cannot be read"
  "a file that is no module|--sign $uri --certificate $token/chain.pem --pkcs11-module $work/notamodule.so --password-file $token/pin|2|the PKCS#11 module .*notamodule.so cannot be loaded"
  "no certificate|--sign $uri --pkcs11-module $softhsm_module --password-file $token/pin|2|needs its certificate chain: --certificate FILE"
  "another key's certificate|--sign $uri --certificate $other/signer.pem --pkcs11-module $softhsm_module --password-file $token/pin|2|is not the key of the certificate .*other/signer.pem"
  "a module with a PKCS#12 file|--sign $keys/signer.pfx --pkcs11-module $softhsm_module --password-file $keys/password|2|--certificate and --pkcs11-module go with a key on a token"
)
for row in "${token_rows[@]}"; do
  IFS='|' read -r name arguments expected message <<<"$row"
  rm -rf "$out" && mkdir -p "$out"
  status=0
  target=(--out "$out/medio.iso")
  [[ $arguments == *--dry-run* ]] && target=()
  # shellcheck disable=SC2086 # the arguments are words without spaces
  bash "$build" --setups "$setups" --launcher "$launcher" "${target[@]}" $arguments >"$work/log" 2>&1 || status=$?
  check_eq "$name: status $expected" "$expected" "$status"
  check "$name: says so" grep -Eq -e "$message" "$work/log"
  check_eq "$name: nothing made" "" "$(ls -A "$out")"
done

finish
