# Shared by the scripts that run the launchers on a virtual X display, and
# by Wine: source it.
#   wait_for COMMAND...       runs COMMAND until it succeeds, for at most 20 s
#   start_display DIR [SIZE [MANAGER]]
#                             Xvfb on the first free display and a window
#                             manager on it: openbox, or metacity, which
#                             draws a frame as the window's hints ask;
#                             exports DISPLAY and XDG_RUNTIME_DIR
#                             (DIR/runtime) and adds both pids to `pids`;
#                             tried twice, what both printed shown on failure
#   make_wine_prefix          makes $WINEPREFIX on first use, with Tahoma
#   wine_step COMMAND...      runs a Wine command whose output matters only
#                             when it fails
#   tell_failures             from then on, a command that stops the script
#                             says where and what it was

wine_prefix_version=2

wait_for() {
  local tries
  for ((tries = 0; tries < 200; tries++)); do
    "$@" && return 0
    sleep 0.1
  done
  echo "Gave up waiting for: $*" >&2
  return 1
}

window_manager_up() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }

# Waits until COMMAND succeeds while process PID lives, for at most SECONDS.
wait_while_alive() {
  local pid=$1 seconds=$2 tries
  shift 2
  for ((tries = 0; tries < seconds * 10; tries++)); do
    "$@" && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# On a loaded machine Xvfb and the window manager can take far longer than
# usual to come up, and now and then one of them fails outright; each gets a
# minute, and the pair a second try. What they printed is shown when they do
# not start.
start_display() {
  local dir=$1 size=${2:-1024x768x24} manager=${3:-openbox} attempt
  for attempt in 1 2; do
    start_display_once "$dir" "$size" "$manager" && return 0
    echo "Xvfb or $manager did not start (try $attempt of 2)." >&2
    echo "Xvfb said:" >&2
    sed 's/^/  /' "$dir/xvfb.log" >&2
    echo "$manager said:" >&2
    sed 's/^/  /' "$dir/wm.log" >&2 2>/dev/null
    stop_display_pids
  done
  return 1
}

start_display_once() {
  local dir=$1 size=$2 manager=$3 xvfb wm
  export XDG_RUNTIME_DIR=$dir/runtime
  rm -rf "$XDG_RUNTIME_DIR" "$dir/display" "$dir/wm.log"
  mkdir -p "$dir"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  : >"$dir/wm.log"
  Xvfb -displayfd 3 -screen 0 "$size" -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
  xvfb=$!
  pids+=("$xvfb")
  display_pids=("$xvfb")
  wait_while_alive "$xvfb" 60 test -s "$dir/display" || return 1
  export DISPLAY=":$(<"$dir/display")"
  # Without a window manager Wine stalls whenever a window closes, and
  # frames, centring and the close button would not be real.
  case $manager in
    openbox) openbox --sm-disable >"$dir/wm.log" 2>&1 & ;;
    metacity) start_metacity "$dir" ;;
    *) echo "No such window manager: $manager" >&2; return 1 ;;
  esac
  wm=$!
  pids+=("$wm")
  display_pids+=("$wm")
  wait_while_alive "$wm" 60 window_manager_up
}

# Metacity with the buttons Xfce's and KDE's frames show, minimize, maximize
# and close (GNOME's default shows close alone), so that a frame shows which
# of them the window allows. Its settings come from a file of the display's
# own, not from a desktop session; no compositor, so that the frame is
# pictured without a shadow.
start_metacity() {
  local dir=$1
  mkdir -p "$dir/config/glib-2.0/settings"
  printf '[org/gnome/desktop/wm/preferences]\nbutton-layout=%s\n' "':minimize,maximize,close'" \
    >"$dir/config/glib-2.0/settings/keyfile"
  GSETTINGS_BACKEND=keyfile XDG_CONFIG_HOME=$dir/config metacity --sm-disable --compositor=none \
    >"$dir/wm.log" 2>&1 &
}

# Ends what a failed start left running and forgets it.
stop_display_pids() {
  local pid gone kept=() stopped
  for pid in "${display_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${display_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    stopped=0
    for gone in "${display_pids[@]}"; do [ "$pid" = "$gone" ] && stopped=1; done
    [ $stopped = 1 ] || kept+=("$pid")
  done
  pids=("${kept[@]}")
  display_pids=()
}

make_wine_prefix() {
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  # The marker names the prefix's version, so that a prefix made before a
  # change here is made again.
  [ -f "$WINEPREFIX/.ready-$wine_prefix_version" ] && return 0
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  wine_step wine wineboot -i
  wineserver -w
  # A crash ends the program instead of opening a dialog that waits forever.
  wine_step wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f
  wineserver -w
  add_wine_tahoma
  touch "$WINEPREFIX/.ready-$wine_prefix_version"
}

# Debian 12's Wine does not look in /usr/share/wine/fonts (fonts-wine), so a
# prefix would draw Tahoma in DejaVu Sans. Only the regular face: the
# stand-in's bold face has bold advances but strokes as thin as regular,
# whereas Wine emboldens a family that has no bold face, as Tahoma is drawn
# bold on Windows. (Debian 13's Wine 10 loads that bold face by itself.)
add_wine_tahoma() {
  local fonts=$WINEPREFIX/drive_c/windows/Fonts
  mkdir -p "$fonts"
  cp /usr/share/wine/fonts/tahoma.ttf "$fonts/"
}

# A failed Wine set-up command is tried once more after the wineserver has
# gone (one that starts while the last command's server shuts down may not
# reach it); one that fails again shows what it printed.
wine_step() {
  local log
  log=$(mktemp)
  if ! "$@" >"$log" 2>&1; then
    wineserver -w 2>/dev/null || true
    if ! "$@" >"$log" 2>&1; then
      echo "Failed: $*" >&2
      cat "$log" >&2
      rm -f "$log"
      return 1
    fi
  fi
  rm -f "$log"
}

tell_failures() {
  set -E
  trap 'status=$?; echo "${BASH_SOURCE[0]}:$LINENO: \"$BASH_COMMAND\" failed (status $status)" >&2' ERR
}
