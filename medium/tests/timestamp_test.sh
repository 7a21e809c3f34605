#!/usr/bin/env bash
# Time stamps from RFC 3161 servers on 127.0.0.1 that this test starts:
# one that answers, one that is busy once, one that is always busy, and a
# port where nothing listens. The servers are tried in turn, each twice;
# when none gives a time stamp, each is named with what it answered, in
# the order given, and the command ends with status 3 with nothing made.
# After signing the signer, the certificate's end and the time stamp's
# time are told; without a time stamp, a warning gives the date the
# signature ends.
# usage: timestamp_test.sh LAUNCHER SETUP_PROGRAM
. "$(dirname "$0")/lib.sh"
. "$tests_dir/signing_lib.sh"
launcher=${1:?usage: timestamp_test.sh LAUNCHER SETUP_PROGRAM}
program=${2:?usage: timestamp_test.sh LAUNCHER SETUP_PROGRAM}

keys=$work/keys
make_certificates "$keys"
setups=$work/setups
make_setups "$setups" "$program"
out=$work/out
mkdir -p "$out"
not_after=$(openssl x509 -in "$keys/signer.pem" -noout -enddate | sed 's/^notAfter=//')

start_tsa good "$keys"
start_tsa once "$keys" 1
start_tsa busy "$keys" all
# A port where nothing listens: a server's, once it has ended.
start_tsa gone "$keys"
kill "${server_pids[-1]}" && { wait "${server_pids[-1]}" 2>/dev/null || true; }
unset 'server_pids[-1]'

sign() {  # NAME ARGUMENTS...: the medium $out/NAME.iso, its output in $work/NAME.log
  local name=$1
  shift
  bash "$build" --setups "$setups" --launcher "$launcher" --out "$out/$name.iso" --sign "$keys/signer.pfx" \
    --password-file "$keys/password" --ca "$keys/ca.pem" "$@" >"$work/$name.log" 2>&1
}
stamped() {  # IMAGE: its launcher's time stamp verifies against the CA
  xorriso -osirrox on -indev "$1" -extract /instalar.exe "$work/stamped.exe" >/dev/null 2>&1 &&
    chmod u+w "$work/stamped.exe" &&
    osslsigncode verify -in "$work/stamped.exe" -CAfile "$keys/ca.pem" -TSA-CAfile "$keys/ca.pem" >"$work/verify.log" &&
    grep -q 'Timestamp Server Signature verification: ok' "$work/verify.log"
}
requests() { cat "$work/tsa-$1.log" 2>/dev/null | wc -l; }

check "signs with a time stamp" sign good --timestamp "${tsa_url[good]}"
check "... the launcher's time stamp verifies" stamped "$out/good.iso"
check "... the signer is told" grep -qx 'Signed instalar.exe: Subject: /CN=Editorial de prueba' "$work/good.log"
check "... and the certificate's end" grep -qxF "  certificate valid until $not_after" "$work/good.log"
check "... and the time stamp's time and server" grep -qE "^  time-stamped [A-Z][a-z]{2} [ 0-9]{2} [0-9:]{8} [0-9]{4} GMT by ${tsa_url[good]}\$" "$work/good.log"
check "... with no warning" bash -c "! grep -q warning '$work/good.log'"

check "a server busy once is asked again" sign once --timestamp "${tsa_url[once]}"
check "... and its time stamp verifies" stamped "$out/once.iso"
check_eq "... after two requests" 2 "$(requests once)"

check "the next server is tried when one is always busy, one is not there" \
  sign next --timestamp "${tsa_url[busy]}" --timestamp "${tsa_url[gone]}" --timestamp "${tsa_url[good]}"
check "... and its time stamp verifies" stamped "$out/next.iso"
check "... told as the one that gave it" grep -q "time-stamped .* by ${tsa_url[good]}\$" "$work/next.log"
check_eq "... the busy one asked twice" 2 "$(requests busy)"

status=0
rm -rf "$out" && mkdir -p "$out"
sign none --timestamp "${tsa_url[busy]}" --timestamp "${tsa_url[gone]}" || status=$?
check_eq "no server gives a time stamp: status 3" 3 "$status"
# What each answered in OpenSSL's or osslsigncode's words, which differ:
# 2.9 on OpenSSL 3.0 gives the status and the server's reason, 2.5 the
# status alone, 2.9 on OpenSSL 3.5 that the answer was no time stamp;
# a refused connection is "Connection refused", or libcurl's words in 2.5.
busy_said="(HTTP 503[a-z, ]*|unexpected content type)"
gone_said="(Connection refused|Couldn't connect to server)"
told=()
mapfile -t told < <(grep -v -e '^  ' -e '^The medium holds' "$work/none.log")
answered() {
  [ ${#told[@]} = 3 ] &&
    [ "${told[0]}" = "medium: no time-stamp server gave the signature a time stamp:" ] &&
    [[ ${told[1]} =~ ^"medium:   ${tsa_url[busy]}: "$busy_said"; then "$busy_said$ ]] &&
    [[ ${told[2]} =~ ^"medium:   ${tsa_url[gone]}: "$gone_said"; then "$gone_said$ ]] ||
    { printf '%s\n' "${told[@]}" && return 1; }
}
check "... each server told, in the order given, with what it answered" answered
check "... with no advice about options this command does not have" bash -c "! grep -e '-t\"' -e 'option' '$work/none.log'"
check_eq "... nothing made" "" "$(ls -A "$out")"

check "signs without a time stamp" sign bare
check "... warns that the signature ends with the certificate, on its date" grep -qxF \
  "medium: warning: no time stamp (--timestamp URL): the signature ends with the certificate, on $not_after" \
  "$work/bare.log"
check "... and the launcher has no time stamp" bash -c "xorriso -osirrox on -indev '$out/bare.iso' -extract /instalar.exe '$work/bare.exe' >/dev/null 2>&1 && ! osslsigncode verify -in '$work/bare.exe' -CAfile '$keys/ca.pem' | grep -q 'Timestamp time'"

finish
