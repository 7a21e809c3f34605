#!/usr/bin/env bash
# End-to-end tests of the Linux launcher binary: it runs from a medium of
# its own on a private X server with a window manager, and is driven with
# real pointer clicks and keys.
#
# Usage: linux.sh CASE LAUNCHER
# CASE is one of: entries missing salir close arguments double enter
# slow_pair folder plugins bytes, and with the keyboard alone keys keys_tab keys_salir
# keys_pointer keys_held keys_held_box, screen_reader, and on Wayland
# wayland.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../tools/x11.sh"

case_name=${1:?usage: linux.sh CASE LAUNCHER}
launcher_binary=${2:?usage: linux.sh CASE LAUNCHER}

# The launcher must pick neither its platform nor its style from us, and
# titles with "ó" must be matched as UTF-8.
unset QT_QPA_PLATFORM QT_STYLE_OVERRIDE
export LC_ALL=C.UTF-8
# A sanitizer build checks for leaks at exit; libraries outside the
# launcher's code have their own list.
export LSAN_OPTIONS="suppressions=$here/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
# The launcher uses no desktop portal. Qt 6.8 asks the session bus for one
# at start-up, and the object that awaits the answer is left behind when
# the program ends first: a leak of Qt's, reported by chance.
export QT_NO_XDG_DESKTOP_PORTAL=1

work=$(mktemp -d)
medium="$work/Medio de prueba ñ"
log="$work/setups.log"  # one line per setup started: the path it ran as
pids=()                 # everything to stop when the case ends

cleanup() {
  local pid
  # Backwards: the launcher before the window manager before the X server.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  # Setups run in sessions of their own; the long-running ones wrote their pid.
  for pid in "$work"/*.setup-pid; do [ -s "$pid" ] && kill "$(<"$pid")" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL ($case_name): $*" >&2
  if [ -s "$work/launcher.out" ]; then
    echo "The launcher's output:" >&2
    tail -n 40 "$work/launcher.out" >&2
  fi
  exit 1
}

start_x() {
  start_display "$work" || fail "Xvfb or openbox did not start"
}

# The medium: a copy of the launcher at its root.
make_medium() {
  mkdir -p "$medium"
  cp "$launcher_binary" "$medium/instalar"
}

# A setup in Install/FOLDER that logs the path it was started as, then runs
# the given commands.
add_setup() {  # FOLDER [SHELL COMMANDS]
  mkdir -p "$medium/Install/$1"
  printf '#!/bin/sh\nprintf "%%s\\n" "$0" >>"%s"\n%s\n' "$log" "${2:-}" >"$medium/Install/$1/setup.exe"
  chmod +x "$medium/Install/$1/setup.exe"
}

# Starts the launcher from the medium with the given arguments, in the
# background; a watcher records its exit status in $work/status.
spawn_launcher() {
  ("$medium/instalar" "$@" >"$work/launcher.out" 2>&1 &
   echo $! >"$work/launcher-pid"
   wait $!
   echo $? >"$work/status") &
  pids+=($!)
  wait_for test -s "$work/launcher-pid"
  launcher=$(<"$work/launcher-pid")
  pids+=("$launcher")
}

# The same, on this X display, until its window shows.
start_launcher() {
  spawn_launcher "$@"
  # A first frame on a busy machine can take a while: a minute and a half
  # while the launcher lives, and then whether it ended.
  window=$(wait_while_alive "$launcher" 90 visible_window '^Instalación$') ||
    fail "no window titled \"Instalación\" appeared ($(kill -0 "$launcher" 2>/dev/null &&
      echo "the launcher still runs" || echo "the launcher ended with status $(cat "$work/status" 2>/dev/null)"))"
}

# The id of the first visible window whose title matches, now; fails if none.
visible_window() {  # TITLE-REGEX
  local ids
  ids=$(xdotool search --onlyvisible --name "$1" 2>/dev/null) || return 1
  echo "${ids%%$'\n'*}"
}

find_window() {  # TITLE-REGEX; prints the id of the first visible match
  local ids
  ids=$(wait_for xdotool search --onlyvisible --name "$1" 2>/dev/null) || return 1
  echo "${ids%%$'\n'*}"
}

shown() { xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; }
hidden() { ! shown "$1"; }
has_focus() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ]; }

click_at() {  # X Y, in the launcher window's client area
  xdotool mousemove --window "$window" "$1" "$2" click 1
}
click_label() { click_at 138 $((128 + 26 * $1 + 9)); }
click_bullet() { click_at 91 $((128 + 26 * $1 + 11)); }

log_holds() { [ "$(cat "$log" 2>/dev/null)" = "$1" ]; }

log_is() {  # EXPECTED LINES...
  local expected
  expected=$(printf '%s\n' "$@")
  wait_for log_holds "$expected" && return 0
  fail "setups started: expected
$expected
found
$(cat "$log" 2>/dev/null || echo '(none)')"
}

launcher_running() {
  if [ -s "$work/status" ] || ! kill -0 "$launcher" 2>/dev/null; then
    fail "the launcher is not running (exit status $(cat "$work/status" 2>/dev/null))"
  fi
  shown "$window" || fail "the launcher window is gone"
}

exited_with() {  # STATUS
  wait_for test -s "$work/status" || fail "the launcher did not end"
  [ "$(<"$work/status")" = "$1" ] || fail "exit status: expected $1, found $(<"$work/status")"
}

setup_path() { echo "$medium/Install/$1/setup.exe"; }

folders=(Orbalix20 Quendra20 Velsari20 Setup)

case_entries() {
  local i expected=()
  for i in 0 1 2 3; do add_setup "${folders[i]}"; done
  start_launcher
  for i in 0 1 2 3; do
    click_label "$i"
    expected+=("$(setup_path "${folders[i]}")")
    log_is "${expected[@]}"
    click_bullet "$i"
    expected+=("$(setup_path "${folders[i]}")")
    log_is "${expected[@]}"
  done
  launcher_running
}

case_missing() {
  local box
  add_setup Orbalix20
  start_launcher
  click_label 1
  box=$(find_window '^Error No\. 53$') || fail "no box titled \"Error No. 53\" appeared"
  wait_for has_focus "$box" || fail "the \"Error No. 53\" box did not get the keyboard focus"
  xdotool key Return
  wait_for hidden "$box" ||
    fail "the \"Error No. 53\" box did not close on Enter"
  launcher_running
  # It still answers: the next choice starts its setup.
  click_label 0
  log_is "$(setup_path Orbalix20)"
}

case_salir() {
  add_setup Velsari20 "echo \$\$ >'$work/velsari.setup-pid'; exec sleep 30"
  start_launcher
  click_label 2
  wait_for test -s "$work/velsari.setup-pid" || fail "the Velsari setup did not start"
  click_label 4
  exited_with 0
  kill -0 "$(<"$work/velsari.setup-pid")" 2>/dev/null || fail "the setup ended with the launcher"
}

case_close() {
  start_launcher
  wmctrl -F -c "Instalación"
  exited_with 0
}

case_arguments() {
  add_setup Quendra20
  start_launcher -platform offscreen -style fusion -reverse foo
  click_label 1
  log_is "$(setup_path Quendra20)"
}

label_y() { echo $((128 + 26 * $1 + 9)); }

# A double click chooses once: the next choice, far from it, comes right
# after it in the log, with no second start in between. Two setups write
# their lines in the order they get the processor, so the next choice waits
# for the first line.
case_double() {
  add_setup Quendra20
  add_setup Velsari20
  start_launcher
  xdotool mousemove --window "$window" 138 "$(label_y 1)" click --repeat 2 --delay 80 1
  log_is "$(setup_path Quendra20)"
  xdotool mousemove --window "$window" 138 "$(label_y 2)" click 1
  log_is "$(setup_path Quendra20)" "$(setup_path Velsari20)"
  launcher_running
}

# The window opens under the pointer, which rests over Velsari's text: the
# entry is highlighted without a move, and Enter chooses it.
case_enter() {
  local screen width height
  add_setup Velsari20
  add_setup Orbalix20
  screen=$(xdotool getdisplaygeometry)
  width=${screen% *} height=${screen#* }
  # The window opens centred; the pointer goes to the middle of the text.
  xdotool mousemove $(((width - 360) / 2 + 150)) $(((height - 341) / 2 + $(label_y 2)))
  start_launcher
  window_has_focus
  keys Return
  log_is "$(setup_path Velsari20)"
}

# Two clicks further apart than a double click choose twice.
case_slow_pair() {
  add_setup Quendra20
  start_launcher
  xdotool mousemove --window "$window" 138 "$(label_y 1)" click --repeat 2 --delay 1500 1
  log_is "$(setup_path Quendra20)" "$(setup_path Quendra20)"
}

# A setup starts in its own folder, whatever folder the launcher was
# started in, and reads nothing from the launcher's terminal.
case_folder() {
  # Both lines at once, by a rename: the test reads the file as soon as it
  # is there.
  add_setup Orbalix20 "{ pwd -P; readlink /proc/\$\$/fd/0; } >'$work/orbalix.part' && mv '$work/orbalix.part' '$work/orbalix.folder'"
  mkdir -p "$work/elsewhere"
  cd "$work/elsewhere"
  start_launcher
  click_label 0
  log_is "$(setup_path Orbalix20)"
  wait_for test -s "$work/orbalix.folder" || fail "the setup wrote nothing"
  [ "$(cat "$work/orbalix.folder")" = "$(cd "$medium/Install/Orbalix20" && pwd -P)
/dev/null" ] || fail "setup folder and input: $(cat "$work/orbalix.folder")"
}

# Plugin folders and a qt.conf planted beside the launcher and in the
# working directory: Qt looks at its own plugin folder only.
plant() {  # FOLDER
  local sub
  for sub in platforms imageformats styles platformthemes; do
    mkdir -p "$1/$sub"
    printf 'not a plugin\n' >"$1/$sub/libplanted.so"
  done
  printf '[Paths]\nPrefix=%s\nPlugins=%s\n' "$1" "$1" >"$1/qt.conf"
}

only_own_plugin_folders() {
  local looked
  looked=$(grep -o 'checking directory path "[^"]*"' "$work/launcher.out" || true)
  printf '%s\n' "$looked" | grep -q '/platforms"$' || fail "Qt looked for no platform plugin:
$(cat "$work/launcher.out")"
  if printf '%s\n' "$looked" | grep -F -e "$work" -e "$medium"; then
    fail "Qt looked for plugins on the medium or in the working directory"
  fi
}

case_plugins() {
  add_setup Velsari20
  plant "$medium"
  mkdir -p "$work/cwd"
  plant "$work/cwd"
  cd "$work/cwd"
  QT_DEBUG_PLUGINS=1 start_launcher
  click_label 2
  log_is "$(setup_path Velsari20)"
  launcher_running
  only_own_plugin_folders
}

# A medium whose path is any sequence of bytes: not UTF-8, with a "\" in
# a folder name. The window comes up and the setup starts byte for byte.
case_bytes() {
  medium="$work/Medio $(printf '\xff\xfe') \\ barra"
  make_medium
  add_setup Quendra20
  mkdir -p "$work/cwd"
  plant "$work/cwd"
  cd "$work/cwd"
  QT_DEBUG_PLUGINS=1 start_launcher
  click_label 1
  log_is "$(setup_path Quendra20)"
  launcher_running
  only_own_plugin_folders
}

# The keyboard alone. The window has the keyboard focus when it opens;
# xdotool types into whatever has it.
keys() { xdotool key --delay 50 "$@"; }

window_has_focus() {
  wait_for has_focus "$window" || fail "the launcher window does not have the keyboard focus"
}

case_keys() {
  local i
  for i in 0 1 2 3; do add_setup "${folders[i]}"; done
  start_launcher
  window_has_focus
  keys Down Down Down Return
  log_is "$(setup_path Velsari20)"
  launcher_running
}

# A held key, repeated by the X server as by a real keyboard: Enter
# chooses once.
case_keys_held() {
  add_setup Orbalix20
  add_setup Quendra20
  xset r on
  xset r rate 200 30
  xset q | grep -q 'auto repeat:  on' || fail "the X server does not repeat held keys"
  start_launcher
  window_has_focus
  keys Down
  xdotool keydown Return
  sleep 1
  xdotool keyup Return
  log_is "$(setup_path Orbalix20)"
  # Keys are handled in order: once Quendra's setup has started, every
  # repeat before it has been handled.
  keys Down Return
  log_is "$(setup_path Orbalix20)" "$(setup_path Quendra20)"
  launcher_running
}

# Enter held down on an entry whose setup cannot run yet: the Retry box
# opens under the held key, and its repeats do not answer it. The setup is
# made runnable while the key is held, so any Retry would start it; only a
# fresh press does.
case_keys_held_box() {
  local box
  add_setup Orbalix20
  chmod -x "$(setup_path Orbalix20)"
  xset r on
  xset r rate 200 30
  start_launcher
  window_has_focus
  keys Down
  xdotool keydown Return
  box=$(find_window '^Error No\. 70$') || { xdotool keyup Return; fail "no box titled \"Error No. 70\" appeared"; }
  chmod +x "$(setup_path Orbalix20)"
  sleep 1
  xdotool keyup Return
  sleep 0.3
  [ ! -e "$log" ] || fail "the held key answered the box: $(cat "$log")"
  shown "$box" || fail "the box closed under the held key"
  keys Return
  log_is "$(setup_path Orbalix20)"
  wait_for hidden "$box" || fail "the box did not close on a fresh Enter"
  launcher_running
}

case_keys_tab() {
  add_setup Orbalix20
  start_launcher
  window_has_focus
  # The first Tab highlights Orbalix, the fifth Salir, the sixth Orbalix again.
  keys Tab Tab Tab Tab Tab Tab Return
  log_is "$(setup_path Orbalix20)"
  launcher_running
}

case_keys_salir() {
  add_setup Orbalix20
  start_launcher
  window_has_focus
  # The first key highlights Orbalix, Up from there wraps to Salir.
  keys Up Up Return
  exited_with 0
  [ ! -e "$log" ] || fail "a setup started: $(cat "$log")"
}

case_keys_pointer() {
  local i
  for i in 0 1 2 3; do add_setup "${folders[i]}"; done
  start_launcher
  window_has_focus
  keys Down
  # The pointer takes the highlight to Velsari, and the keys go on from
  # there. The X server hands the launcher the move before the keys.
  xdotool mousemove --window "$window" 138 $((128 + 26 * 2 + 9))
  keys Down Return
  log_is "$(setup_path Setup)"
}

# The window's picture, once it shows the navy below the black band: Qt
# paints it whole, so the rest is there too.
window_picture() {  # WINDOW FILE
  import -window "$1" "$2" 2>/dev/null &&
    [ "$(convert "$2" -format '%[pixel:p{5,200}] %[pixel:p{5,50}]' info:)" = "srgb(0,0,128) srgb(0,0,0)" ]
}

# The launcher on Wayland: weston with its X11 back end on the case's X
# server, so that xdotool drives its pointer and keys. The window shows as
# it does on X11, a click starts a setup, and a box is the window's child.
case_wayland() {
  local weston weston_window found x y main box
  add_setup Orbalix20
  # The picture on X11 first, with the pointer away from the entries.
  xdotool mousemove 0 0
  start_launcher
  wait_for window_picture "$window" "$work/x11.png" || fail "the window was not drawn on X11"
  click_label 4
  exited_with 0
  rm -f "$work/status" "$work/launcher-pid"

  weston --backend=x11-backend.so --socket=instalar-wayland --width=800 --height=600 --idle-time=0 \
    >"$work/weston.log" 2>&1 &
  weston=$!
  pids+=("$weston")
  # A minute, as for Xvfb: a loaded machine can be slow to bring it up.
  wait_while_alive "$weston" 60 test -S "$XDG_RUNTIME_DIR/instalar-wayland" ||
    fail "weston did not start: $(cat "$work/weston.log")"
  weston_window=$(wait_for xdotool search --onlyvisible --classname '^weston' 2>/dev/null) ||
    fail "weston's window did not show"
  weston_window=${weston_window%%$'\n'*}
  # The pointer on weston's panel, where no window opens: weston draws it
  # on its screen.
  xdotool mousemove --window "$weston_window" 0 0
  # The protocol's messages show which window is whose child.
  WAYLAND_DISPLAY=instalar-wayland QT_QPA_PLATFORM=wayland WAYLAND_DEBUG=client spawn_launcher
  # Weston places the window where it likes: it is where the X11 picture is.
  found_on_wayland() {
    import -window "$weston_window" "$work/wayland.png" 2>/dev/null &&
      found=$(/usr/bin/python3 "$here/find_picture.py" "$work/wayland.png" "$work/x11.png")
  }
  wait_for found_on_wayland || fail "weston's screen does not show the window as X11 does"
  read -r x y <<<"$found"

  xdotool mousemove --window "$weston_window" $((x + 138)) $((y + $(label_y 0))) click 1
  log_is "$(setup_path Orbalix20)"
  # Velsari's setup is missing: its box is a child of the window.
  xdotool mousemove --window "$weston_window" $((x + 138)) $((y + $(label_y 2))) click 1
  # An object is "interface@id" in libwayland 1.21's log, "interface#id"
  # in 1.23's.
  box_is_child() {
    main=$(grep -m 1 -o 'get_toplevel(new id xdg_toplevel[@#][0-9]*' "$work/launcher.out" | grep -o '[0-9]*$') &&
      box=$(grep -o 'xdg_toplevel[@#][0-9]*\.set_title("Error No\. 53")' "$work/launcher.out" |
        tail -n 1 | grep -o '[@#][0-9]*' | grep -o '[0-9]*') &&
      grep -q "xdg_toplevel[@#]${box}\.set_parent(xdg_toplevel[@#]${main})" "$work/launcher.out"
  }
  wait_for box_is_child || fail "no box \"Error No. 53\" with the window as its parent"
  # Enter closes it, and the window answers again.
  xdotool key Return
  xdotool mousemove --window "$weston_window" $((x + 138)) $((y + $(label_y 0))) click 1
  log_is "$(setup_path Orbalix20)" "$(setup_path Orbalix20)"
}

# A screen reader's view over AT-SPI: a session bus of the case's own,
# on which the launcher, the accessibility bus and the reader meet.
case_screen_reader() {
  add_setup Quendra20
  add_setup Orbalix20
  chmod -x "$(setup_path Orbalix20)"  # until the reader makes it runnable
  # Its output, and that of the services it starts, away from the test's.
  dbus-daemon --session --fork --nopidfile --print-address=3 --print-pid=4 3>"$work/bus" 4>"$work/bus-pid" \
    >"$work/bus.log" 2>&1 || fail "no session bus"
  pids+=("$(<"$work/bus-pid")")
  DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/bus")
  export DBUS_SESSION_BUS_ADDRESS
  # Debian's own Python, which has the AT-SPI bindings.
  /usr/bin/python3 "$here/screen_reader.py" enable || fail "could not turn accessibility on"
  start_launcher
  window_has_focus  # the reader's keys go to the window
  /usr/bin/python3 "$here/screen_reader.py" read "$window" "$medium" "$log" || fail "the screen reader's view is wrong"
  log_is "$(setup_path Orbalix20)" "$(setup_path Quendra20)"
  launcher_running
}

declare -F "case_$case_name" >/dev/null || fail "no such case"
start_x
make_medium
"case_$case_name"
echo "PASS ($case_name)"
