#!/usr/bin/env bash
# The medium run as a CD under Wine. Two signed images are built with the
# command, one complete and one without Quendra's setup; their files as
# Windows reads them (the Joliet tree) become CD-ROM drives D: and E: of a
# Wine prefix of their own, and cd_test.exe starts and drives the launcher
# from each, as AutoPlay would.
# usage: cd.sh PREFIX LAUNCHER CD_SETUP CD_TEST
. "$(dirname "$0")/lib.sh"
prefix=${1:?usage: cd.sh PREFIX LAUNCHER CD_SETUP CD_TEST}
launcher=${2:?usage: cd.sh PREFIX LAUNCHER CD_SETUP CD_TEST}
program=${3:?usage: cd.sh PREFIX LAUNCHER CD_SETUP CD_TEST}
test_program=${4:?usage: cd.sh PREFIX LAUNCHER CD_SETUP CD_TEST}
. "$tests_dir/../../tools/x11.sh"
tell_failures

make_certificates "$work/keys"
make_setups "$work/complete" "$program"
make_setups "$work/partial" "$program" Orbalix20 Velsari20 Setup
for medium in complete partial; do
  bash "$build" --setups "$work/$medium" --launcher "$launcher" --out "$work/$medium.iso" --allow-missing \
    --sign "$work/keys/signer.pfx" --password-file "$work/keys/password" --ca "$work/keys/ca.pem" \
    >"$work/$medium.log" 2>&1 || {
    cat "$work/$medium.log"
    exit 1
  }
  xorriso -osirrox on -read_fs norock -indev "$work/$medium.iso" -extract / "$work/$medium.cd" >/dev/null 2>&1
done
# What runs is the signed launcher.
osslsigncode verify -in "$work/complete.cd/instalar.exe" -CAfile "$work/keys/ca.pem" >/dev/null

export WINEPREFIX=$prefix
pids=()
stop() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  kill "${pids[@]}" 2>/dev/null || true
  rm -rf "$work"
}
trap stop EXIT
start_display "$prefix.run" 1280x1024x24 >&2
make_wine_prefix

# The drives: a letter in dosdevices, and the drive type in the registry.
ln -sfn "$work/complete.cd" "$WINEPREFIX/dosdevices/d:"
ln -sfn "$work/partial.cd" "$WINEPREFIX/dosdevices/e:"
for drive in d: e:; do
  wine_step wine reg add 'HKLM\Software\Wine\Drives' /v "$drive" /t REG_SZ /d cdrom /f
done
wineserver -w

export INSTALAR_CD_COMPLETE=D: INSTALAR_CD_WITHOUT_QUENDRA=E:
INSTALAR_CD_RECORD=$(winepath -w "$work/started.txt")
export INSTALAR_CD_RECORD
wine "$test_program"
