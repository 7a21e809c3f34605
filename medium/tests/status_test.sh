#!/usr/bin/env bash
# The command's exit statuses through the real command: 0 done, 1 a check
# found damage, 2 refused (nothing written), 3 a read or write failed, and
# an interruption ends it by its signal. With each, what it says, names
# shown as a shell reads them back. A check never waits on a FIFO: the
# timeout only ends a hung command.
# Runs as root: mount namespaces and tmpfs.
# usage: status_test.sh LAUNCHER SETUP_PROGRAM
. "$(dirname "$0")/lib.sh"
launcher=$(realpath "${1:?usage: status_test.sh LAUNCHER SETUP_PROGRAM}")
program=$(realpath "${2:?usage: status_test.sh LAUNCHER SETUP_PROGRAM}")
export SOURCE_DATE_EPOCH=1700000000
run_to() {  # DIR COMMAND...: its output in DIR/out and DIR/err
  local dir=$1
  shift
  "$@" >"$dir/out" 2>"$dir/err"
}

setups=$work/setups
make_setups "$setups" "$program"
mkdir -p "$setups/Docs/vacía"
echo "guía" >"$setups/Docs/guía.txt"
echo "nota" >"$setups/Docs/nota.txt"
good=$work/good
mkdir -p "$good"
bash "$build" --launcher "$launcher" --setups "$setups" --out "$good/medio.iso" --folder "$good/usb" \
  >"$work/good.log" 2>&1 || {
  cat "$work/good.log"
  exit 1
}
cases=$work/cases

# Each arranges what its row checks, in $cases.
copy_usb() { rm -rf "$cases/usb" && cp -a "$good/usb" "$cases/usb"; }
copy_iso() { rm -rf "$cases"/medio.iso* && cp "$good/medio.iso" "$cases/medio.iso"; }
arrange_nothing() { :; }
arrange_crlf_list() { copy_usb && sed -i 's/$/\r/' "$cases/usb/instalar.sha256"; }
arrange_bom_list() { copy_usb && sed -i '1s/^/\xEF\xBB\xBF/' "$cases/usb/instalar.sha256"; }
arrange_star_upper_list() {
  copy_usb && sed -i 's/^\([0-9a-f]*\)  /\U\1\E */' "$cases/usb/instalar.sha256"
}
arrange_fifo_list() { copy_usb && rm "$cases/usb/instalar.sha256" && mkfifo "$cases/usb/instalar.sha256"; }
arrange_link_list() {
  copy_usb && mv "$cases/usb/instalar.sha256" "$cases/lista" && ln -s ../lista "$cases/usb/instalar.sha256"
}
arrange_folder_list() { copy_usb && rm "$cases/usb/instalar.sha256" && mkdir "$cases/usb/instalar.sha256"; }
arrange_flipped() { copy_usb && printf X | dd of="$cases/usb/Docs/nota.txt" bs=1 seek=1 conv=notrunc 2>/dev/null; }
# One hex digit changed on guía.txt's line, nota.txt's line deleted: the
# files are as the setups hold them, the list is not.
arrange_list_damaged() {
  copy_usb && sed -i -e '/  Docs\/nota.txt$/d' -e '/  Docs\/guía.txt$/s/^./f/;/  Docs\/guía.txt$/s/^f/e/' \
    "$cases/usb/instalar.sha256"
  ! cmp -s "$cases/usb/instalar.sha256" "$good/usb/instalar.sha256"
}
arrange_no_launcher() { copy_usb && rm "$cases/usb/instalar.exe"; }
# A list line naming a terminal's escape sequences.
arrange_escape_line() {
  copy_usb && printf '%s  Docs/\033]0;pwned\007\033[2J.txt\n' "$(sha256sum <"$launcher" | cut -c1-64)" \
    >>"$cases/usb/instalar.sha256"
}
arrange_upper_sidecar() {
  copy_iso && printf '%s *medio.iso\r\n' "$(cut -c1-64 "$good/medio.iso.sha256" | tr a-f A-F)" \
    >"$cases/medio.iso.sha256"
}
arrange_tagged_sidecar() {
  copy_iso && printf 'SHA256 (medio.iso) = %s\n' "$(cut -c1-64 "$good/medio.iso.sha256")" >"$cases/medio.iso.sha256"
}
arrange_fifo_sidecar() { copy_iso && mkfifo "$cases/medio.iso.sha256"; }
arrange_folder_sidecar() { copy_iso && mkdir "$cases/medio.iso.sha256"; }
arrange_existing() { copy_iso; }
arrange_no_list() { copy_usb && rm "$cases/usb/instalar.sha256"; }
arrange_labelled() {
  rm -rf "$cases/etiqueta" &&
    bash "$build" --launcher "$launcher" --setups "$setups" --folder "$cases/etiqueta" --label MYLABEL >/dev/null 2>&1
}
arrange_label_changed() { copy_usb && sed -i 's/^label=.*/label=Otra\r/' "$cases/usb/autorun.inf"; }
# The image's checksum naming it as sha256sum -c finds it: by its absolute
# path, from another folder, through a link to a link.
sidecar_naming() {  # NAME: the line for the image, named NAME
  copy_iso && printf '%s  %s\n' "$(cut -c1-64 "$good/medio.iso.sha256")" "$1" >"$cases/medio.iso.sha256"
}
arrange_absolute_sidecar() { sidecar_naming "$cases/medio.iso"; }
arrange_dot_sidecar() { sidecar_naming ./medio.iso; }
arrange_up_sidecar() { sidecar_naming "../${cases##*/}/medio.iso"; }
arrange_linked_sidecar() {
  ln -sfn medio.iso "$cases/enlace2.iso" && ln -sfn enlace2.iso "$cases/enlace.iso" && sidecar_naming enlace.iso
}
arrange_other_sidecar() { cp "$good/medio.iso" "$cases/otro.iso" && sidecar_naming otro.iso; }
arrange_empty_folder() { rm -rf "$cases/vacía" && mkdir "$cases/vacía"; }
arrange_photos() { rm -rf "$cases/fotos" && mkdir -p "$cases/fotos/Fotos" && echo jpg >"$cases/fotos/Fotos/a.jpg"; }
arrange_random_image() { head -c 1M /dev/urandom >"$cases/azar.iso"; }
arrange_empty_image() { : >"$cases/nada.iso"; }
# Everything wrong at once: each is told in the one run.
arrange_many_wrong() {
  rm -rf "$cases/s" && make_setups "$cases/s" "$program" Orbalix20 Quendra20 Setup VELSARI20 &&
    touch "$cases/s/Instalar.exe" "$cases/s/INSTALAR.SHA256" "$cases/s/a:b.txt"
}

# name | arrange | arguments ({C} the cases' folder, {S} the setups) | status | what it says (a pattern)
rows=(
  "a medium made|arrange_nothing|--launcher $launcher --setups {S} --out {C}/nuevo.iso|0|^Image: "
  "a good image checked|arrange_nothing|--check $good/medio.iso|0|: ok$"
  "a good stick checked|arrange_nothing|--check $good/usb|0|: ok$"
  "a good stick against its setups|arrange_nothing|--check $good/usb --setups {S} --launcher $launcher|0|: ok$"
  "a stick whose list has CR LF line ends|arrange_crlf_list|--check {C}/usb|0|: ok$"
  "a stick whose list has upper-case hex and binary marks|arrange_star_upper_list|--check {C}/usb|0|: ok$"
  "an image with its checksum upper case, CR LF|arrange_upper_sidecar|--check {C}/medio.iso|0|: ok$"
  "an image with its checksum tagged|arrange_tagged_sidecar|--check {C}/medio.iso|0|: ok$"
  "a stick with a byte changed|arrange_flipped|--check {C}/usb|1|Docs/nota.txt: checksum does not match"
  "a stick with a byte changed, against its setups|arrange_flipped|--check {C}/usb --setups {S} --launcher $launcher|1|Docs/nota.txt: differs from its source; checksum does not match$"
  "a stick whose list begins with a byte-order mark|arrange_bom_list|--check {C}/usb|1|line 1: begins with a byte-order mark"
  "a stick whose list is a FIFO|arrange_fifo_list|--check {C}/usb|1|instalar.sha256 is not a plain file"
  "a stick whose list is a link|arrange_link_list|--check {C}/usb|1|instalar.sha256 is a symbolic link"
  "a stick whose list is a folder|arrange_folder_list|--check {C}/usb|1|instalar.sha256 is a folder"
  "a stick whose list is a FIFO, against its setups|arrange_fifo_list|--check {C}/usb --setups {S} --launcher $launcher|1|  instalar.sha256: is not a plain file"
  "a stick's list damaged, against its setups|arrange_list_damaged|--check {C}/usb --setups {S} --launcher $launcher|1|Docs/guía.txt: checksum does not match.*Docs/nota.txt: is on the medium but not in its checksum list"
  "a stick without its launcher, against its setups|arrange_no_launcher|--check {C}/usb --setups {S}|1|  instalar.exe: missing$"
  "a list line naming escape sequences|arrange_escape_line|--check {C}/usb|1|\\\$'Docs/\\\\033\\]0;pwned\\\\007\\\\033\\[2J.txt': missing"
  "an image whose checksum is a FIFO|arrange_fifo_sidecar|--check {C}/medio.iso|1|medio.iso.sha256: is not a plain file"
  "an image whose checksum is a folder|arrange_folder_sidecar|--check {C}/medio.iso|1|medio.iso.sha256: is a folder"
  "a stick without its list|arrange_no_list|--check {C}/usb|1|  instalar.sha256: missing$"
  "a stick without its list, against its setups|arrange_no_list|--check {C}/usb --setups {S} --launcher $launcher|1|  instalar.sha256: missing$"
  "a stick made with --label, against its setups|arrange_labelled|--check {C}/etiqueta --setups {S} --launcher $launcher|0|: ok$"
  "a stick whose autorun.inf names another label, against its setups|arrange_label_changed|--check {C}/usb --setups {S} --launcher $launcher|1|  autorun.inf: .*checksum does not match"
  "an image whose checksum names it by its absolute path|arrange_absolute_sidecar|--check {C}/medio.iso|0|: ok$"
  "an image whose checksum names it as ./medio.iso|arrange_dot_sidecar|--check {C}/medio.iso|0|: ok$"
  "an image whose checksum names it from its folder's parent|arrange_up_sidecar|--check {C}/medio.iso|0|: ok$"
  "an image whose checksum names a link to a link to it|arrange_linked_sidecar|--check {C}/medio.iso|0|: ok$"
  "an image whose checksum names another image|arrange_other_sidecar|--check {C}/medio.iso|1|has no line for medio.iso"
  "an empty folder checked|arrange_empty_folder|--check {C}/vacía|2|is no medium"
  "an empty folder checked against setups|arrange_empty_folder|--check {C}/vacía --setups {S} --launcher $launcher|2|is no medium"
  "a folder of photos checked|arrange_photos|--check {C}/fotos|2|is no medium"
  "a random file checked as an image|arrange_random_image|--check {C}/azar.iso|2|is no medium"
  "an empty file checked as an image|arrange_empty_image|--check {C}/nada.iso|2|is no medium"
  "an image against setups|arrange_nothing|--check $good/medio.iso --setups {S}|2|leave --setups out"
  "a check with --force|arrange_nothing|--check $good/usb --force|2|goes without"
  "nothing to check|arrange_nothing|--check {C}/nada|2|nothing to check at"
  "an unknown option|arrange_nothing|--setups {S} --nueva|2|unknown argument: --nueva"
  "an existing image|arrange_existing|--launcher $launcher --setups {S} --out {C}/medio.iso|2|already exists; use --force"
  "every refusal at once|arrange_many_wrong|--launcher $launcher --setups {C}/s --out {C}/medio.iso --label bajo|2|label \"bajo\" is not valid.*a:b.txt.*own INSTALAR.SHA256; this command puts instalar.sha256.*own Instalar.exe; this command puts instalar.exe.*Install/VELSARI20/setup.exe"
)
for row in "${rows[@]}"; do
  IFS='|' read -r name arrange arguments status message <<<"$row"
  mkdir -p "$cases"
  "$arrange" || {
    check "$name: arranged" false
    continue
  }
  arguments=${arguments//\{C\}/$cases}
  arguments=${arguments//\{S\}/$setups}
  # shellcheck disable=SC2086 # paths without spaces
  got=$(status_of run_to "$cases" timeout -s KILL 300 bash "$build" $arguments)
  check_eq "$name: status $status" "$status" "$got"
  check "$name: says so" grep -Pzq -- "(?sm)$message" <(cat "$cases/out" "$cases/err")
  check "$name: no control character reaches the terminal" \
    bash -c '! LC_ALL=C grep -q "[[:cntrl:]]" <(tr -d "\n" <"$1" && tr -d "\n" <"$2")' _ "$cases/out" "$cases/err"
done
arrange_no_launcher
check_eq "a stick without its launcher: told once" 1 \
  "$(bash "$build" --check "$cases/usb" --setups "$setups" 2>&1 | grep -c '  instalar.exe: ' || true)"
rm -rf "$cases"

# A read or write that fails: a file system with room but few inodes fills
# up while the folder is written.
if unshare --mount --propagation private true 2>/dev/null; then
  mkdir -p "$work/small"
  got=$(status_of unshare -m bash -c 'mount -t tmpfs -o size=64m,nr_inodes=8 tmpfs "$1" && shift && "$@" >"$0" 2>&1' \
    "$work/small.log" "$work/small" bash "$build" --launcher "$launcher" --setups "$setups" --folder "$work/small/usb")
  check_eq "a disk that fills while written: status 3" 3 "$got"
  check "a disk that fills while written: says so" grep -q "No space left on device" "$work/small.log"
  # A dry run refuses what the run would: no room for the folder.
  got=$(status_of run_to "$work" on_tmpfs 16k "$work/small" bash "$build" --launcher "$launcher" \
    --setups "$setups" --folder "$work/small/usb" --dry-run)
  check_eq "a dry run to a stick without room: status 2" 2 "$got"
  check "a dry run to a stick without room: says so" grep -q "not enough room for .*small/usb" "$work/err"
else
  skip_case mount-namespace "a full disk" "no mount namespace of its own here"
fi

# An interruption: the command ends by the signal itself (a parent sees a
# signal, the shell 128 + N). Held waiting for a password that never comes.
interrupted() {  # SIGNAL: how the command ended, as Python's subprocess tells it
  local dir=$work/signal pid task
  rm -rf "$dir" && mkdir -p "$dir/out" && mkfifo "$dir/password" && touch "$dir/cert.pfx"
  python3 -c 'import subprocess, sys; print(subprocess.run(sys.argv[1:]).returncode)' \
    bash "$build" --launcher "$launcher" --setups "$setups" --out "$dir/out/medio.iso" --sign "$dir/cert.pfx" \
    --password-file "$dir/password" >"$dir/status" 2>"$dir/log" &
  pid=$!
  task=
  while [ -z "$task" ] && kill -0 "$pid" 2>/dev/null; do
    for t in $(pgrep -x instalar_medium); do
      grep -qx wait_for_partner "/proc/$t/wchan" 2>/dev/null && [ "$(ps -o ppid= -p "$t" | tr -d ' ')" = "$pid" ] && task=$t
    done
    [ -n "$task" ] || sleep 0.01
  done
  [ -n "$task" ] && kill "-$1" "$task"
  wait "$pid"
  cat "$dir/status"
}
for row in INT:2 TERM:15 HUP:1; do
  check_eq "SIG${row%%:*} while waiting: ended by the signal" "-${row#*:}" "$(interrupted "${row%%:*}")"
done

finish
