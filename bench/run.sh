#!/usr/bin/env bash
# Measures the launcher against baselines measured in the same run and
# prints a table (bench/README.md says what each row means).
#
#   bash bench/run.sh
#
# Builds what it needs (the launchers with their presets, into build/bench/),
# starts its own X server, window manager and Wine prefix (build/bench/),
# and stops them at the end. Run as root on a fresh Debian machine, it
# installs the Debian packages it needs first. BENCH_PAIRS sets the number
# of pairs (default 11); the raw figures are kept in build/bench/results/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
. tools/packages.sh
. tools/x11.sh

pairs=${BENCH_PAIRS:-11}
# The linux preset configures the medium builder too: libisofs, libcrypto, libxxhash, pkg-config.
need_packages cmake ninja-build g++ qt6-base-dev libfontconfig-dev imagemagick libx11-dev libxtst-dev strace xvfb openbox x11-utils \
  libisofs-dev libssl-dev libxxhash-dev pkg-config \
  fonts-wine wine wine64 g++-mingw-w64-x86-64-posix mingw-w64-tools

bench=$root/build/bench
results=$bench/results
mkdir -p "$bench"
rm -rf "$results"
mkdir -p "$results"

# The launchers exactly as their presets build them, in folders of their
# own (the tests are not needed here), and the benchmark's own programs.
echo "Building..."
{
  cmake --preset linux -B "$bench/launcher-linux" -DINSTALAR_TESTS=OFF
  cmake --build "$bench/launcher-linux" --target instalar
  cmake --preset windows -B "$bench/launcher-windows" -DINSTALAR_TESTS=OFF
  cmake --build "$bench/launcher-windows" --target instalar
  cmake -S bench -B "$bench/native" -G Ninja -DCMAKE_BUILD_TYPE=Release
  cmake --build "$bench/native"
  cmake -S bench -B "$bench/win32" -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake"
  cmake --build "$bench/win32"
} >"$results/build.log" 2>&1 || { tail -n 30 "$results/build.log" >&2; exit 1; }
watch=$bench/native/first_frame

# Two demo media: each launcher at the root, the fixture as every setup.
lay_medium() {  # FOLDER LAUNCHER FIXTURE
  rm -rf "$1"
  mkdir -p "$1"
  cp "$2" "$1/"
  for folder in Orbalix20 Quendra20 Velsari20 Setup; do
    mkdir -p "$1/Install/$folder"
    cp "$3" "$1/Install/$folder/setup.exe"
  done
}
linux_medium=$bench/media/linux
windows_medium=$bench/media/windows
lay_medium "$linux_medium" "$bench/launcher-linux/instalar" "$bench/native/setup_fixture"
lay_medium "$windows_medium" "$bench/launcher-windows/instalar.exe" "$bench/win32/setup_fixture.exe"
linux_fixture=$linux_medium/Install/Orbalix20/setup.exe
windows_fixture=$windows_medium/Install/Orbalix20/setup.exe
windows_fixture_dos="Z:${windows_fixture//\//\\}"

# --- The display, the window manager, Wine ---------------------------------
pids=()
keeper=
wine_started=no
cleanup() {
  if [ -n "$keeper" ]; then kill "$keeper" 2>/dev/null || true; fi
  if [ $wine_started = yes ]; then  # our prefix's wineserver, no other
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
  fi
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

# Titles with "ó" are matched as UTF-8; the programs pick their own
# platform and style.
export LC_ALL=C.UTF-8
unset QT_QPA_PLATFORM QT_STYLE_OVERRIDE
start_display "$bench"

export WINEPREFIX=$bench/wineprefix
wine_started=yes
[ -f "$WINEPREFIX/.ready-$wine_prefix_version" ] || echo "Making the Wine prefix..."
make_wine_prefix
# A windowless process that keeps the prefix's services and desktop running
# between the measured programs, as a Windows session would.
wine "$bench/win32/setup_fixture.exe" --stay >/dev/null 2>&1 &
keeper=$!

# --- Figures ----------------------------------------------------------------
# Reads lines "A B" (one pair each); prints the median of A, the median of
# B, and the median, minimum and maximum of A/B (ratio) or A-B (difference).
pair_stats() {  # ratio|difference
  awk -v mode="$1" '
    function median(v, n,   i, j, t) {
      for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
      return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    NF >= 2 {
      n++; a[n] = $1; b[n] = $2
      f[n] = mode == "ratio" ? $1 / $2 : $1 - $2
      if (n == 1 || f[n] < low) low = f[n]
      if (n == 1 || f[n] > high) high = f[n]
    }
    END { if (n) printf "%s %s %s %s %s\n", median(a, n), median(b, n), median(f, n), low, high }'
}
field() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p"; }  # KEY: the value of KEY= in a report line

# One start of a program to its first frame: "frame_us hwm_kb".
first_frame() {
  local line
  line=$("$watch" -- "$@") || return 1
  echo "$(field frame_us <<<"$line") $(field hwm_kb <<<"$line")"
  sleep 0.2  # its windows go, the window manager settles
}

# Start-up rounds: per round the launcher, its baseline, a reference
# baseline and an optional third program. Writes "launcher baseline" lines
# to FILE.frame and FILE.memory, "launcher reference" lines to
# FILE.ref.frame and FILE.ref.memory, and the third program's times to
# FILE.third.
start_rounds() {  # FILE LAUNCHER-COMMAND -- BASELINE-COMMAND -- REFERENCE-COMMAND [-- THIRD-COMMAND]
  local file=$1 launcher=() baseline=() reference=() third=() round a b r c
  shift
  while [ "$1" != -- ]; do launcher+=("$1"); shift; done
  shift
  while [ "$1" != -- ]; do baseline+=("$1"); shift; done
  shift
  while [ $# -gt 0 ] && [ "$1" != -- ]; do reference+=("$1"); shift; done
  [ $# -gt 0 ] && { shift; third=("$@"); }
  : >"$file.frame"
  : >"$file.memory"
  : >"$file.ref.frame"
  : >"$file.ref.memory"
  : >"$file.third"
  # Round 0 warms the page cache and the prefix; it is not counted.
  for ((round = 0; round <= pairs; round++)); do
    a=$(first_frame "${launcher[@]}")
    b=$(first_frame "${baseline[@]}")
    r=$(first_frame "${reference[@]}")
    [ ${#third[@]} -gt 0 ] && c=$(first_frame "${third[@]}")
    [ "$round" -eq 0 ] && continue
    echo "${a% *} ${b% *}" >>"$file.frame"
    echo "${a#* } ${b#* }" >>"$file.memory"
    echo "${a% *} ${r% *}" >>"$file.ref.frame"
    echo "${a#* } ${r#* }" >>"$file.ref.memory"
    [ ${#third[@]} -gt 0 ] && echo "${c% *}" >>"$file.third"
  done
  return 0
}

# Wake-ups (voluntary context switches of all its threads) of a process.
wakeups() {
  cat /proc/"$1"/task/*/status 2>/dev/null | awk '/^voluntary_ctxt_switches/ { n += $2 } END { print n + 0 }'
}

# A program left alone for 5 s with the pointer still over "Orbalix":
# prints "WAKEUPS SYSCALLS N threads; NAME xCOUNT, ...", the names being its
# system calls. Wake-ups are counted first, then system calls (strace would
# add wake-ups of its own).
idle() {  # LABEL COMMAND...
  local label=$1 line pid before after calls names threads
  shift
  coproc HOLD { "$watch" --point 138,137 --hold -- "$@" 2>&1; }
  read -r line <&"${HOLD[0]}" || true
  pid=$(field pid <<<"$line")
  [ -n "$pid" ] || { echo "$label did not show its window: $line" >&2; return 1; }
  sleep 1  # the highlight is drawn, start-up work ends
  before=$(wakeups "$pid")
  sleep 5
  after=$(wakeups "$pid")
  timeout -s INT 5 strace -c -f -p "$pid" -o "$results/idle-$label.strace" >/dev/null 2>"$results/idle-$label.log" || true
  grep -q attached "$results/idle-$label.log" || { echo "strace could not attach to $label" >&2; return 1; }
  threads=$(sed -n 's/.*attached with \([0-9]*\) threads.*/\1/p' "$results/idle-$label.log")
  eval "exec ${HOLD[1]}>&-"
  wait "$HOLD_PID" 2>/dev/null || true
  # strace -c: "% time seconds usecs/call calls [errors] syscall" per call.
  calls=$(awk '$1 ~ /^[0-9.]+$/ && $NF != "total" { n += $4 } END { print n + 0 }' "$results/idle-$label.strace")
  names=$(awk '$1 ~ /^[0-9.]+$/ && $NF != "total" { printf "%s%s x%s", sep, $NF, $4; sep = ", " }' \
    "$results/idle-$label.strace")
  echo "$((after - before)) $calls ${threads:-1} thread(s); ${names:-no system call}"
  sleep 0.2
}

echo "Measuring ($pairs pairs)..."
# 1. Start-up to the first painted frame, and peak memory then.
# Goal baselines show one line of text; the bare windows are references.
start_rounds "$results/linux" "$linux_medium/instalar" -- "$bench/native/baseline_qt" --label -- \
  "$bench/native/baseline_qt" -- "$bench/native/baseline_xlib"
start_rounds "$results/wine" wine "$windows_medium/instalar.exe" -- wine "$bench/win32/baseline_win32.exe" --text -- \
  wine "$bench/win32/baseline_win32.exe"

# 2. Click on "Orbalix" (its label at 138,137) to the setup's start. Linux:
# against posix_spawn of the fixture by the watcher; for reference, the same
# for a minimal Qt window and a bare Xlib window that posix_spawn the fixture
# when clicked. Each window alone on the display: a click on a window that
# is not the active one costs its activation too. Wine: alternating with a
# bare Win32 window that starts the fixture with CreateProcessW when clicked
# (both are activated by each click); for reference, "wine setup.exe" started
# from Linux.
linux_started=${linux_fixture%/*}/started
click_linux() {  # FILE COMMAND...
  local file=$1
  shift
  "$watch" --click 138,137 --pairs "$pairs" --started "$linux_started" --stamped --direct "$linux_fixture" -- \
    -- "$@" >"$file.raw"
  grep '^pair' "$file.raw" >"$file"
}
click_linux "$results/linux.click" "$linux_medium/instalar"
click_linux "$results/qt.click" "$bench/native/baseline_qt" "$linux_fixture"
click_linux "$results/xlib.click" "$bench/native/baseline_xlib" "$linux_fixture"
"$watch" --click 138,137 --pairs "$pairs" --started "${windows_fixture%/*}/started" \
  --direct wine "$windows_fixture" -- \
  --and wine "$bench/win32/baseline_win32.exe" "$windows_fixture_dos" -- \
  -- wine "$windows_medium/instalar.exe" >"$results/wine.click.raw"
grep '^pair' "$results/wine.click.raw" >"$results/wine.click"

# 3. Idle.
idle_linux=$(idle linux "$linux_medium/instalar")
idle_qt=$(idle qt "$bench/native/baseline_qt")
idle_wine=$(idle wine wine "$windows_medium/instalar.exe")
idle_win32=$(idle win32 wine "$bench/win32/baseline_win32.exe")

# 4. Sizes.
exe_bytes=$(stat -c %s "$windows_medium/instalar.exe")
imports=$(bash tests/win32/imports.sh x86_64-w64-mingw32-objdump "$windows_medium/instalar.exe" 2>&1) &&
  imports_ok=yes || imports_ok=no
import_names=$(sed -n 's/^ok: //p; s/^not allowed: \(.*\)/\1 (not allowed)/p' <<<"$imports" | paste -sd ' ')
linux_bytes=$(stat -c %s "$linux_medium/instalar")
objcopy --strip-all "$linux_medium/instalar" "$results/instalar.stripped"
linux_stripped=$(stat -c %s "$results/instalar.stripped")

# --- The table ----------------------------------------------------------------
ms() { awk -v v="$1" 'BEGIN { printf "%.1f ms", v / 1000 }'; }
kib_as_mib() { awk -v v="$1" 'BEGIN { printf "%.1f MiB", v / 1024 }'; }
ratio() { printf '%.2f [%.2f..%.2f]' "$1" "$2" "$3"; }
plus_ms() { awk -v d="$1" 'BEGIN { printf "%+.1f ms", d / 1000 }'; }
added() { awk -v d="$1" -v lo="$2" -v hi="$3" 'BEGIN { printf "%+.1f ms [%+.1f..%+.1f]", d / 1000, lo / 1000, hi / 1000 }'; }
verdict() {  # VALUE GOAL <=|<
  awk -v v="$1" -v goal="$2" -v op="$3" 'BEGIN { ok = op == "<=" ? v <= goal : v < goal; print ok ? "met" : "MISSED" }'
}
sides() { sed 's/[a-z]_us=//g' "$1" | awk -v a="$2" -v b="$3" '{ print $a, $b }'; }  # FILE COLUMN COLUMN

read -r lf_a lf_b lf_r lf_lo lf_hi < <(pair_stats ratio <"$results/linux.frame")
read -r wf_a wf_b wf_r wf_lo wf_hi < <(pair_stats ratio <"$results/wine.frame")
read -r _ lfr_b lfr_r lfr_lo lfr_hi < <(pair_stats ratio <"$results/linux.ref.frame")
read -r _ wfr_b wfr_r wfr_lo wfr_hi < <(pair_stats ratio <"$results/wine.ref.frame")
read -r x_med _ _ x_lo x_hi < <(awk '{ print $1, 0 }' "$results/linux.third" | pair_stats difference)
# Click lines: "pair N a_us=... b_us=..."; Linux a the window, b posix_spawn;
# Wine a launcher, b "wine setup.exe", c Win32 window.
read -r lc_a lc_b lc_d lc_lo lc_hi < <(sides "$results/linux.click" 3 4 | pair_stats difference)
read -r lc_qt _ lc_qtd _ _ < <(sides "$results/qt.click" 3 4 | pair_stats difference)
read -r lc_x _ lc_xd _ _ < <(sides "$results/xlib.click" 3 4 | pair_stats difference)
read -r wc_a wc_b wc_d wc_lo wc_hi < <(sides "$results/wine.click" 3 5 | pair_stats difference)
read -r wc_direct _ _ _ _ < <(sides "$results/wine.click" 4 5 | pair_stats difference)
read -r lm_a lm_b lm_r lm_lo lm_hi < <(pair_stats ratio <"$results/linux.memory")
read -r wm_a wm_b wm_r wm_lo wm_hi < <(pair_stats ratio <"$results/wine.memory")
read -r _ lmr_b lmr_r lmr_lo lmr_hi < <(pair_stats ratio <"$results/linux.ref.memory")
read -r _ wmr_b wmr_r wmr_lo wmr_hi < <(pair_stats ratio <"$results/wine.ref.memory")
read -r il_w il_c il_n <<<"$idle_linux"
read -r iq_w iq_c iq_n <<<"$idle_qt"
read -r iw_w iw_c iw_n <<<"$idle_wine"
read -r i3_w i3_c i3_n <<<"$idle_win32"
exe_size=$(awk -v b="$exe_bytes" 'BEGIN { printf "%.1f KiB", b / 1024 }')
imports_verdict=$([ $imports_ok = yes ] && echo "system DLLs only" || echo "imports MISSED")

row() { printf '%-31s %-10s %-21s %-31s %-10s %s\n' "$@"; }
{
  echo "instalar benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'), $pairs rounds (A B A B ..., start-up: A B R A B R ...)"
  echo "medians; in brackets the lowest and highest figure of a single pair"
  echo
  row "row" "instalar" "baseline" "figure" "goal" ""
  row "1 start-up to first frame" "" "" "instalar / baseline" "" ""
  row "  Linux (Qt 6)" "$(ms "$lf_a")" "Qt+label $(ms "$lf_b")" "$(ratio "$lf_r" "$lf_lo" "$lf_hi")" "<= 1.10" \
    "$(verdict "$lf_r" 1.10 "<=")"
  row "    ref: bare Qt window" "" "Qt $(ms "$lfr_b")" "$(ratio "$lfr_r" "$lfr_lo" "$lfr_hi")" "" ""
  row "  Wine (instalar.exe)" "$(ms "$wf_a")" "Win32+text $(ms "$wf_b")" "$(ratio "$wf_r" "$wf_lo" "$wf_hi")" "<= 1.10" \
    "$(verdict "$wf_r" 1.10 "<=")"
  row "    ref: bare Win32 window" "" "Win32 $(ms "$wfr_b")" "$(ratio "$wfr_r" "$wfr_lo" "$wfr_hi")" "" ""
  row "  floor: bare Xlib window" "" "" "$(ms "$x_med") [$(ms "$x_lo")..$(ms "$x_hi")]" "" ""
  row "2 click to setup started" "" "" "instalar - baseline" "" ""
  row "  Linux" "$(ms "$lc_a")" "spawn $(ms "$lc_b")" "$(added "$lc_d" "$lc_lo" "$lc_hi")" "< 5 ms" \
    "$(verdict "$lc_d" 5000 "<")"
  row "    ref: Qt window + spawn" "" "" "$(ms "$lc_qt") (spawn $(plus_ms "$lc_qtd"))" "" ""
  row "    ref: Xlib window + spawn" "" "" "$(ms "$lc_x") (spawn $(plus_ms "$lc_xd"))" "" ""
  row "  Wine" "$(ms "$wc_a")" "Win32 $(ms "$wc_b")" "$(added "$wc_d" "$wc_lo" "$wc_hi")" "< 5 ms" \
    "$(verdict "$wc_d" 5000 "<")"
  row "    ref: wine setup.exe" "" "" "$(ms "$wc_direct")" "" ""
  row "3 idle 5 s, pointer still" "" "" "" "" ""
  row "  Linux wake-ups" "$il_w" "Qt $iq_w" "" "0" "$(verdict "$il_w" 0 "<=")"
  row "  Linux system calls" "$il_c" "Qt $iq_c" "" "0" "$(verdict "$il_c" 0 "<=")"
  row "  Wine wake-ups" "$iw_w" "Win32 $i3_w" "" "0" "$(verdict "$iw_w" 0 "<=")"
  row "  Wine system calls" "$iw_c" "Win32 $i3_c" "" "0" "$(verdict "$iw_c" 0 "<=")"
  row "4 size and memory" "" "" "" "" ""
  row "  instalar.exe" "$exe_size" "" "one file, $imports_verdict" "<= 400 KiB" "$(verdict "$exe_bytes" 409600 "<=")"
  row "  Linux instalar" "$(kib_as_mib $((linux_bytes / 1024)))" "" "$((linux_stripped / 1024)) KiB stripped (Qt shared)" "" ""
  row "  peak RSS, Linux" "$(kib_as_mib "$lm_a")" "Qt+label $(kib_as_mib "$lm_b")" "$(ratio "$lm_r" "$lm_lo" "$lm_hi")" "<= 1.10" \
    "$(verdict "$lm_r" 1.10 "<=")"
  row "    ref: bare Qt window" "" "Qt $(kib_as_mib "$lmr_b")" "$(ratio "$lmr_r" "$lmr_lo" "$lmr_hi")" "" ""
  row "  peak RSS, Wine" "$(kib_as_mib "$wm_a")" "Win32+text $(kib_as_mib "$wm_b")" "$(ratio "$wm_r" "$wm_lo" "$wm_hi")" "<= 1.10" \
    "$(verdict "$wm_r" 1.10 "<=")"
  row "    ref: bare Win32 window" "" "Win32 $(kib_as_mib "$wmr_b")" "$(ratio "$wmr_r" "$wmr_lo" "$wmr_hi")" "" ""
  echo
  echo "instalar.exe imports: $import_names"
  echo "idle system calls by name (strace -c -f -p):"
  echo "  Linux instalar: $il_n; Qt window: $iq_n"
  echo "  Wine instalar.exe: $iw_n; Win32 window: $i3_n"
} | tee "$results/table.txt"

# Building a medium image against cp of the same files (bench/medium.sh).
echo
bash bench/medium.sh
