#!/usr/bin/env bash
# Signing through a signing service's own command, with stand-ins for it:
# one that signs as a service would is taken; one that signs a changed
# launcher, one that returns it unsigned, one whose certificate the roots
# given do not trust are refused (status 2); one that fails or writes
# nothing is a failure outside the job (status 3); nothing is made but by
# the first. A dry run does not run the command.
# usage: sign_command_test.sh LAUNCHER SETUP_PROGRAM
. "$(dirname "$0")/lib.sh"
launcher=${1:?usage: sign_command_test.sh LAUNCHER SETUP_PROGRAM}
program=${2:?usage: sign_command_test.sh LAUNCHER SETUP_PROGRAM}

keys=$work/keys
make_certificates "$keys"
other=$work/other
make_certificates "$other"
setups=$work/setups
make_setups "$setups" "$program"
out=$work/out
mkdir -p "$out"
bin=$work/bin
mkdir -p "$bin"

# stand_in NAME BODY: $bin/NAME, run as NAME UNSIGNED SIGNED.
stand_in() {
  printf '#!/usr/bin/env bash\nset -eu\n%s\n' "$2" >"$bin/$1"
  chmod +x "$bin/$1"
}
# sign_as DIR IN OUT: the words that sign IN into OUT with DIR's certificate.
sign_as() {
  echo "osslsigncode sign -pkcs12 '$1/signer.pfx' -readpass '$1/password' -h sha256 -in $2 -out $3 >/dev/null"
}
stand_in service "touch '$work/ran'
$(sign_as "$keys" '"$1"' '"$2"')"
stand_in changed "cp \"\$1\" '$work/changed.exe'
printf x | dd of='$work/changed.exe' bs=1 seek=4096 conv=notrunc 2>/dev/null
$(sign_as "$keys" "'$work/changed.exe'" '"$2"')"
stand_in unsigned 'cp "$1" "$2"'
stand_in untrusted "$(sign_as "$other" '"$1"' '"$2"')"
stand_in failing 'echo "the signing service is down for maintenance" >&2; exit 4'
stand_in silent 'exit 0'

check "a service's command signs the launcher" bash "$build" --setups "$setups" --launcher "$launcher" \
  --out "$out/service.iso" --sign-command "$bin/service" --ca "$keys/ca.pem"
xorriso -osirrox on -indev "$out/service.iso" -extract /instalar.exe "$work/signed.exe" >/dev/null 2>&1
chmod u+w "$work/signed.exe"
check "... and the launcher on the medium verifies" osslsigncode verify -in "$work/signed.exe" -CAfile "$keys/ca.pem"
check "... its signature removed, it is the launcher" \
  bash -c "osslsigncode remove-signature -in '$work/signed.exe' -out '$work/bare.exe' && cmp '$launcher' '$work/bare.exe'"

rm -f "$work/ran"
check "a dry run with a command succeeds" bash "$build" --setups "$setups" --launcher "$launcher" --dry-run \
  --sign-command "$bin/service" --ca "$keys/ca.pem"
check "... and does not run it" test ! -e "$work/ran"

# name | arguments after --setups, --launcher and --out | status | what the message must say
command_rows=(
  "a changed launcher, signed|--sign-command $bin/changed --ca $keys/ca.pem|2|returned is not the launcher given with a signature"
  "the launcher returned unsigned|--sign-command $bin/unsigned --ca $keys/ca.pem|2|carries no Authenticode signature"
  "a certificate the roots do not trust|--sign-command $bin/untrusted --ca $keys/ca.pem|2|the signed launcher does not verify"
  "a command that fails|--sign-command $bin/failing --ca $keys/ca.pem|3|failed \\(status 4\\):|the signing service is down for maintenance"
  "a command that writes nothing|--sign-command $bin/silent --ca $keys/ca.pem|3|ended well but wrote no signed launcher"
  "a command that is not there|--sign-command $bin/none --ca $keys/ca.pem|2|the signing command .*none is not a program that can be run"
  "a command and a key|--sign-command $bin/service --sign $keys/signer.pfx --password-file $keys/password|2|--sign and --sign-command are two ways to sign"
  "a command and a time-stamp server|--sign-command $bin/service --timestamp http://127.0.0.1:9/|2|a signing command reaches its key, and its time-stamp server, itself"
)
for row in "${command_rows[@]}"; do
  IFS='|' read -r name arguments expected message also <<<"$row"
  rm -rf "$out" && mkdir -p "$out"
  status=0
  # shellcheck disable=SC2086 # the arguments are words without spaces
  bash "$build" --setups "$setups" --launcher "$launcher" --out "$out/medio.iso" $arguments >"$work/log" 2>&1 ||
    status=$?
  check_eq "$name: status $expected" "$expected" "$status"
  check "$name: says so" grep -Eq -e "$message" "$work/log"
  [ -z "$also" ] || check "$name: with the command's own words" grep -Fq -e "$also" "$work/log"
  check_eq "$name: nothing made" "" "$(ls -A "$out")"
done

finish
