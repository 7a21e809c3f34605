#!/usr/bin/env bash
# The medium run as a CD under Wine. Two signed images are built with the
# command, one complete and one without Quendra's setup; their files as
# Windows reads them (the Joliet tree) become CD-ROM drives D: and E: of a
# Wine prefix of their own, and cd_test.exe starts and drives the launcher
# from each, as AutoPlay would. The setups are real installers made here
# with makensis from CD_SETUP.nsi: Orbalix's and Setup's ask for
# administrator rights, Velsari's reads datos.txt beside it by a relative
# name.
# usage: cd.sh PREFIX LAUNCHER CD_SETUP.nsi CD_TEST
. "$(dirname "$0")/lib.sh"
prefix=${1:?usage: cd.sh PREFIX LAUNCHER CD_SETUP.nsi CD_TEST}
launcher=${2:?usage: cd.sh PREFIX LAUNCHER CD_SETUP.nsi CD_TEST}
installer_script=${3:?usage: cd.sh PREFIX LAUNCHER CD_SETUP.nsi CD_TEST}
test_program=${4:?usage: cd.sh PREFIX LAUNCHER CD_SETUP.nsi CD_TEST}
. "$tests_dir/../../tools/packages.sh"
need_packages nsis
. "$tests_dir/../../tools/x11.sh"
tell_failures

# setup folder | execution level | a file it reads beside itself
installers=("Orbalix20|admin|" "Quendra20|user|" "Velsari20|user|datos.txt" "Setup|admin|")
mkdir -p "$work/installers"
for row in "${installers[@]}"; do
  IFS='|' read -r folder level beside <<<"$row"
  defines=(-DOUT="$work/installers/$folder.exe" -DLEVEL="$level")
  [ -z "$beside" ] || defines+=(-DBESIDE="$beside")
  makensis -V1 "${defines[@]}" "$installer_script" >"$work/makensis.log" 2>&1 || {
    cat "$work/makensis.log"
    exit 1
  }
  for medium in complete partial; do
    [ "$medium/$folder" = partial/Quendra20 ] && continue
    make_setups "$work/$medium" "$work/installers/$folder.exe" "$folder"
    [ -z "$beside" ] || printf 'datos de %s' "$folder" >"$work/$medium/Install/$folder/$beside"
  done
done

make_certificates "$work/keys"
for medium in complete partial; do
  bash "$build" --setups "$work/$medium" --launcher "$launcher" --out "$work/$medium.iso" --allow-missing \
    --sign "$work/keys/signer.pfx" --password-file "$work/keys/password" --ca "$work/keys/ca.pem" \
    >"$work/$medium.log" 2>&1 || {
    cat "$work/$medium.log"
    exit 1
  }
  joliet_extract "$work/$medium.iso" "$work/$medium.cd"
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
