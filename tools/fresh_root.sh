#!/usr/bin/env bash
# Runs the README's commands as someone who has just cloned the project onto
# a new machine would: each as the first command, as root, on a fresh
# Debian root of its own.
#
#   bash tools/fresh_root.sh [RELEASE] [STEP...]
#
#   RELEASE  bookworm (12), trixie (13) or both (the default)
#   STEP     test         bash tools/test.sh
#            run          bash tools/run.sh
#            run-windows  bash tools/run.sh --windows
#            medium       the medium's three steps on a small setups folder:
#                         build.sh --setups S --out x.iso, build.sh --check
#                         x.iso, sha256sum -c x.iso.sha256
#            bench        bash bench/run.sh, one pair (not in "all")
#            all          test, run, run-windows and medium (the default)
#
# Each release gets a base root made with mmdebstrap (minbase) from the
# Debian archive this machine's apt sources name; each step runs on an
# overlay of that base, in a clone of this repository's HEAD (with the
# uncommitted changes to tracked files), with /proc, /sys, /dev, /dev/pts,
# a tmpfs on /tmp and /dev/shm; its apt cache starts with this machine's
# downloaded packages and gives the new ones back, so that a second run
# downloads little. Nothing else of this machine is seen inside.
# The roots live in FRESH_ROOTS (default build/fresh-roots) and are removed
# at the end; each step's output goes to FRESH_ROOTS/logs/RELEASE-STEP.log,
# shown whole when the step fails. Needs root.
set -euo pipefail
cd "$(dirname "$0")/.."
repository=$PWD

# Every mount made here is private to this process and its children, and
# goes when they end, whatever ends them.
if [ -z "${FRESH_ROOT_PRIVATE:-}" ]; then
  [ "$(id -u)" -eq 0 ] || { echo "fresh_root.sh: run it as root (it mounts and chroots)." >&2; exit 1; }
  export FRESH_ROOT_PRIVATE=1
  exec unshare --mount --propagation private -- bash "$0" "$@"
fi

. tools/packages.sh
. tools/roots.sh

releases=(bookworm trixie)
case ${1:-both} in
  bookworm | 12) releases=(bookworm) && shift ;;
  trixie | 13) releases=(trixie) && shift ;;
  both) shift || true ;;
esac
steps=("$@")
[ ${#steps[@]} -gt 0 ] || steps=(all)
expanded=()
for step in "${steps[@]}"; do
  case $step in
    all) expanded+=(test run run-windows medium) ;;
    test | run | run-windows | medium | bench) expanded+=("$step") ;;
    *)
      echo "fresh_root.sh: unknown step \"$step\"" >&2
      sed -n '6,16p' "$0" | sed 's/^# \{0,1\}//' >&2
      exit 2
      ;;
  esac
done
steps=("${expanded[@]}")

roots=${FRESH_ROOTS:-$repository/build/fresh-roots}
logs=$roots/logs
mkdir -p "$logs"
exec 8>"$roots/lock"
flock -n 8 || { echo "fresh_root.sh: another run uses $roots" >&2; exit 1; }

need_packages mmdebstrap git

# --- The apt sources ---------------------------------------------------------
# This machine's Debian entries, one "URI SUITE COMPONENTS..." a line, from
# the one-line lists and the deb822 .sources files; deb-src, disabled
# entries and comments left out.
apt_entries() {
  local file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    sed -e 's/#.*//' -e 's/\[[^]]*\]//' "$file" | awk '$1 == "deb" && NF >= 4 { $1 = ""; print substr($0, 2) }'
  done
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk '
      function flush(   u, s, nu, ns, uris, suites) {
        if (types ~ /(^| )deb( |$)/ && tolower(enabled) != "no") {
          nu = split(uri, uris, " "); ns = split(suite, suites, " ")
          for (u = 1; u <= nu; u++) for (s = 1; s <= ns; s++) print uris[u], suites[s], components
        }
        types = uri = suite = components = enabled = ""; key = ""
      }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      /^[ \t]/ { sub(/^[ \t]+/, "", $0)  # a field continued
                 if (key == "uris") uri = uri " " $0; else if (key == "suites") suite = suite " " $0
                 else if (key == "components") components = components " " $0; next }
      {
        key = tolower(substr($0, 1, index($0, ":") - 1)); v = substr($0, index($0, ":") + 1)
        gsub(/^[ \t]+|[ \t]+$/, "", v)
        if (key == "types") types = v; else if (key == "uris") uri = v; else if (key == "suites") suite = v
        else if (key == "components") components = v; else if (key == "enabled") enabled = v
      }
      END { flush() }' "$file"
  done
}

# The sources for RELEASE: this machine's entries for its own release, its
# -updates and its -security, with RELEASE put in the release's place.
# FRESH_ROOT_ARCHIVE and FRESH_ROOT_SECURITY name other URIs.
sources_for() {
  local release=$1 ours uri suite components
  ours=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  if [ -n "${FRESH_ROOT_ARCHIVE:-}" ]; then
    echo "deb $FRESH_ROOT_ARCHIVE $release main"
    echo "deb $FRESH_ROOT_ARCHIVE $release-updates main"
    [ -z "${FRESH_ROOT_SECURITY:-}" ] || echo "deb $FRESH_ROOT_SECURITY $release-security main"
    return 0
  fi
  [ -n "$ours" ] || return 0
  apt_entries | while read -r uri suite components; do
    case $suite in
      "$ours" | "$ours-updates" | "$ours-security") echo "deb $uri $release${suite#"$ours"} ${components:-main}" ;;
    esac
  done | sort -u
}

# --- Roots and their mounts --------------------------------------------------
made=()  # folders made by this run, removed at its end

# Newest first: a step's overlay before the base it lies on. A second
# signal does not cut the removal short.
cleanup() {
  local status=$? i
  trap '' INT TERM HUP
  for ((i = ${#made[@]} - 1; i >= 0; i--)); do remove_root "${made[i]}" || status=1; done
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# mmdebstrap's minbase of RELEASE in FOLDER, its packages taken from and
# given back to this machine's apt cache. Services are not started inside,
# as in a build chroot.
make_base() {
  local release=$1 folder=$2 sources
  mapfile -t sources < <(sources_for "$release")
  if [ ${#sources[@]} -eq 0 ]; then
    echo "No Debian archive in this machine's apt sources (/etc/apt/sources.list, /etc/apt/sources.list.d);" >&2
    echo "name one: FRESH_ROOT_ARCHIVE=URI [FRESH_ROOT_SECURITY=URI] bash tools/fresh_root.sh ..." >&2
    return 1
  fi
  printf '  %s\n' "${sources[@]}"
  # The cache's packages go in as hard links (copies on another file
  # system), and the new ones come out. mmdebstrap's sync-in and sync-out
  # copy the whole cache both ways, and sync-out failed (status 13) while
  # other installs were using the cache.
  mmdebstrap --variant=minbase --skip=essential/unlink \
    --setup-hook='mkdir -p "$1/var/cache/apt/archives" &&
      { cp -l /var/cache/apt/archives/*.deb "$1/var/cache/apt/archives/" 2>/dev/null ||
        cp -n /var/cache/apt/archives/*.deb "$1/var/cache/apt/archives/" 2>/dev/null || true; }' \
    --customize-hook='for deb in "$1"/var/cache/apt/archives/*.deb; do
        [ -e "/var/cache/apt/archives/${deb##*/}" ] || ln "$deb" /var/cache/apt/archives/ 2>/dev/null ||
          cp "$deb" /var/cache/apt/archives/ 2>/dev/null || true
      done' \
    --customize-hook='printf "#!/bin/sh\nexit 101\n" >"$1/usr/sbin/policy-rc.d" && chmod 755 "$1/usr/sbin/policy-rc.d"' \
    "$release" "$folder" "${sources[@]}"
}

machine_cache=/var/cache/apt/archives

# Puts the machine's downloaded packages into the apt cache folder INTO:
# hard links where they can be (the same file system), copies elsewhere.
cache_in() {
  local into=$1
  mkdir -p "$into" || return 1
  compgen -G "$machine_cache/*.deb" >/dev/null || return 0
  # A package that leaves the cache meanwhile is just not there.
  if [ "$(stat -c %d "$machine_cache")" = "$(stat -c %d "$into")" ]; then
    cp -l "$machine_cache"/*.deb "$into"/ 2>/dev/null || true
  else
    cp -n "$machine_cache"/*.deb "$into"/ 2>/dev/null || true
  fi
}

# Gives the packages a root downloaded (in its cache folder FROM) to the
# machine's cache, each whole or not at all.
cache_out() {
  local from=$1 deb name
  for deb in "$from"/*.deb; do
    name=${deb##*/}
    [ -f "$deb" ] && [ ! -e "$machine_cache/$name" ] || continue
    ln "$deb" "$machine_cache/$name" 2>/dev/null ||
      { cp "$deb" "$machine_cache/.$name.part" && mv "$machine_cache/.$name.part" "$machine_cache/$name"; } || true
  done
}

# A fresh copy of BASE at FOLDER/root (an overlay), mounted as a build
# chroot is, with a clone of the repository in /root/instalar.
open_root() {
  local base=$1 folder=$2 root=$2/root
  # Each step checked here: the caller tests the result, which turns set -e off.
  mkdir -p "$folder/upper" "$folder/work" "$root" || return 1
  # The machine's packages, in the root's own cache: apt there neither waits
  # for the machine's cache lock nor writes to it while the step runs.
  cache_in "$folder/upper/var/cache/apt/archives" || return 1
  mount -t overlay overlay -o "lowerdir=$base,upperdir=$folder/upper,workdir=$folder/work" "$root" || return 1
  mount -t proc proc "$root/proc" || return 1
  mount -t sysfs sysfs "$root/sys" || return 1
  # The machine's devices: loop devices for the file systems the tests mount.
  mount --bind /dev "$root/dev" || return 1
  mount --bind /dev/pts "$root/dev/pts" || return 1
  mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/dev/shm" || return 1
  mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/tmp" || return 1
  cp /etc/resolv.conf "$root/etc/resolv.conf" || return 1
  git clone -q --no-hardlinks "$repository" "$root/root/instalar" || return 1
  git -C "$root/root/instalar" checkout -q --detach "$(git rev-parse HEAD)" || return 1
  if ! git diff --quiet HEAD; then
    echo "  with the uncommitted changes to tracked files"
    git diff HEAD --binary | git -C "$root/root/instalar" apply --whitespace=nowarn || return 1
  fi
}

# What each step runs, in the clone, as the first command on its root.
command_for() {
  case $1 in
    test) echo 'bash tools/test.sh' ;;
    run) echo 'bash tools/run.sh' ;;
    run-windows) echo 'bash tools/run.sh --windows' ;;
    bench) echo 'BENCH_PAIRS=1 bash bench/run.sh' ;;
    medium)
      # The setups are files of a few bytes: the builder does not run them.
      echo 'for folder in Orbalix20 Quendra20 Velsari20 Setup; do
              mkdir -p S/Install/$folder && echo "$folder" >S/Install/$folder/setup.exe
            done
            echo "== bash medium/build.sh --setups S --out x.iso"
            bash medium/build.sh --setups S --out x.iso
            echo "== bash medium/build.sh --check x.iso"
            bash medium/build.sh --check x.iso
            echo "== sha256sum -c x.iso.sha256"
            sha256sum -c x.iso.sha256'
      ;;
  esac
}

duration() {  # SECONDS
  if [ "$1" -ge 60 ]; then echo "$(($1 / 60)) min $(($1 % 60)) s"; else echo "$1 s"; fi
}

# The skips the tests told of in their logs, each once: the medium tests'
# "skip ..." lines and GoogleTest's reasons after "Skipped".
test_skips() {  # BUILD
  cat "$1"/*/Testing/Temporary/LastTest.log 2>/dev/null |
    awk '/^skip / { print; next } reason { print; reason = 0 } /: Skipped$/ { reason = 1 }' |
    grep . | sort | uniq -c || echo "      none"
}

failed=()
run_step() {  # RELEASE BASE STEP
  local release=$1 base=$2 step=$3 folder=$roots/$1-$3 log=$logs/$1-$3.log started status=0
  started=$SECONDS
  echo "== $release $step"
  remove_root "$folder" || { failed+=("$release $step (an earlier root could not be removed)"); return 0; }
  made+=("$folder")
  if ! open_root "$base" "$folder" >"$log" 2>&1; then
    echo "   FAILED: the root could not be set up; its log ($log):"
    sed 's/^/   | /' "$log"
    failed+=("$release $step (set-up)")
    remove_root "$folder" || true
    return 0
  fi
  # In the background, so that a signal to this script is acted on at once.
  chroot "$folder/root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 CI="${CI:-}" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    bash -c "set -euo pipefail; cd /root/instalar; $(command_for "$step")" >>"$log" 2>&1 </dev/null &
  wait $! || status=$?
  # A README command leaves a newcomer's clone as it found it.
  local changed
  changed=$(git -C "$folder/root/root/instalar" status --porcelain --untracked-files=no 2>&1 || true)
  if [ $status -eq 0 ] && [ -n "$changed" ]; then
    echo "   FAILED: the step changed tracked files:"
    printf '%s\n' "$changed" | sed 's/^/   | /'
    failed+=("$release $step (changed tracked files)")
  elif [ $status -eq 0 ]; then
    echo "   passed in $(duration $((SECONDS - started))); the log's end ($log):"
    tail -n 4 "$log" | sed 's/^/   | /'
  else
    echo "   FAILED (status $status) after $(duration $((SECONDS - started))); its log ($log):"
    sed 's/^/   | /' "$log"
    failed+=("$release $step")
  fi
  # The test command's summaries, so that the run shows how many tests ran.
  if [ "$step" = test ]; then
    echo "   ctest's summaries:"
    grep -E '^== |tests passed|tests failed out of|Total Test time' "$log" | sed 's/^/   > /' || true
    echo "   what the tests could not run here, and why:"
    test_skips "$folder/root/root/instalar/build" | sed 's/^/   > /'
  fi
  cache_out "$folder/upper/var/cache/apt/archives"
  remove_root "$folder" || failed+=("$release $step (its root could not be removed)")
}

for release in "${releases[@]}"; do
  base=$roots/$release-base
  started=$SECONDS
  echo "== $release: a fresh base root (mmdebstrap --variant=minbase)"
  remove_root "$base" || { failed+=("$release (an earlier base root could not be removed)"); continue; }
  made+=("$base")
  # In the background, so that a signal to this script is acted on at once.
  make_base "$release" "$base" >"$logs/$release-base.log" 2>&1 &
  if ! wait $!; then
    echo "   FAILED; its log:"
    sed 's/^/   | /' "$logs/$release-base.log"
    failed+=("$release base")
    continue
  fi
  grep '^  deb ' "$logs/$release-base.log" | sed 's/^/   /'
  echo "   made in $(duration $((SECONDS - started)))"
  for step in "${steps[@]}"; do
    run_step "$release" "$base" "$step"
  done
  remove_root "$base" || failed+=("$release (its base root could not be removed)")
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "== failed: $(printf '%s, ' "${failed[@]}" | sed 's/, $//')"
  exit 1
fi
echo "== all passed"
