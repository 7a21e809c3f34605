#!/usr/bin/env bash
# The test command's own set-up on a busy machine: the package manager's
# lock held by another process, and a virtual display that fails to start.
set -euo pipefail
repository=$(cd "$(dirname "$0")/.." && pwd)
. "$repository/tools/packages.sh"
. "$repository/tools/x11.sh"
. "$repository/tools/roots.sh"
. "$repository/tests/skip.sh"

work=$(mktemp -d)
pids=()
holder=
cleanup() {
  [ -z "$holder" ] || kill "$holder" 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

passed=0 failed=0
check() {  # NAME COMMAND...
  if "${@:2}"; then
    passed=$((passed + 1))
    echo "ok   $1"
  else
    failed=$((failed + 1))
    echo "FAIL $1"
    sed 's/^/     /' "$work/err" | tail -n 20
  fi
}

# Holds the dpkg front-end lock as apt does (a POSIX record lock) until
# release_package_lock: for as long as a check needs it, however slowly the
# machine runs.
hold_package_lock() {
  python3 -c 'import fcntl, time
f = open("/var/lib/dpkg/lock-frontend", "w")
fcntl.lockf(f, fcntl.LOCK_EX)
print("held", flush=True)
time.sleep(3600)' >"$work/held" &
  holder=$!
  wait_for grep -q held "$work/held"
}
release_package_lock() {
  kill "$holder" 2>/dev/null || true
  wait "$holder" 2>/dev/null || true
  holder=
}

# apt-get waits while the lock is held and says so; once the lock is free,
# it goes on and succeeds.
waits_and_says_so() {
  local apt status=0
  apt_get_waiting check 2>"$work/err" &
  apt=$!
  wait_for grep -q "Waiting for the package manager" "$work/err" || status=1
  release_package_lock
  wait "$apt" || status=1
  return $status
}
gives_up() {
  local apt_lock_wait=3
  ! apt_get_waiting check 2>"$work/err" && grep -q "Could not get lock" "$work/err"
}
if [ "$(id -u)" -eq 0 ]; then
  hold_package_lock
  check "apt-get waits while the lock is held, and says so" waits_and_says_so
  hold_package_lock
  check "and gives up when it is held too long" gives_up
  release_package_lock
else
  skip_case root "the package manager's lock" "not root"
fi

# need_packages as the commands call it (under set -euo pipefail), with one
# package that is installed and one that is not, apt-get and id stood in
# for: apt-get records its arguments (and fails when told to), id answers
# root or not.
mkdir -p "$work/stubs"
cat >"$work/stubs/apt-get" <<'STUB'
#!/usr/bin/env bash
echo "$*" >>"$STUB_LOG"
[ "${STUB_APT_FAILS:-}" = "${*: -1}" ] && { echo "E: Unable to locate package ${*: -1}" >&2; exit 100; }
exit 0
STUB
cat >"$work/stubs/id" <<'STUB'
#!/usr/bin/env bash
[ "$1" = -u ] && { echo "$STUB_UID"; exit 0; }
exec /usr/bin/id "$@"
STUB
chmod +x "$work/stubs/apt-get" "$work/stubs/id"
present=dpkg                        # installed wherever dpkg-query runs
absent=instalar-no-such-package-1   # known to no package list
need_as() {  # UID [APT-FAILS-ON]: runs need_packages; its output in $work/out, $work/err
  : >"$work/apt-calls"
  PATH=$work/stubs:$PATH STUB_LOG=$work/apt-calls STUB_UID=$1 STUB_APT_FAILS=${2:-} \
    bash -c 'set -euo pipefail; . "$1/tools/packages.sh"; need_packages "$2" "$3"; echo "need_packages returned"' \
    _ "$repository" "$present" "$absent" >"$work/out" 2>"$work/err"
}
as_root_installs_the_missing_one() {
  need_as 0 || return 1
  grep -qx "Installing: $absent" "$work/out" &&
    grep -q 'need_packages returned' "$work/out" &&
    grep -qx 'update -qq' "$work/apt-calls" &&
    grep -qx "install -y -qq --no-install-recommends $absent" "$work/apt-calls" &&
    [ "$(wc -l <"$work/apt-calls")" = 2 ] || { cat "$work/out" "$work/apt-calls" >>"$work/err"; return 1; }
}
as_user_names_it_and_the_line() {
  ! need_as 1000 &&
    grep -q "Missing Debian packages: $absent\$" "$work/err" &&
    grep -q "apt-get install .*$absent\$" "$work/err" &&
    ! grep -q "$present" "$work/err" &&
    ! grep -q 'need_packages returned' "$work/out" &&
    [ ! -s "$work/apt-calls" ]
}
a_failed_install_is_named() {
  ! need_as 0 "$absent" &&
    grep -q "Unable to locate package $absent" "$work/err" &&
    grep -q "Could not install: $absent" "$work/err" &&
    ! grep -q 'need_packages returned' "$work/out"
}
nothing_missing_nothing_done() {
  : >"$work/apt-calls"
  PATH=$work/stubs:$PATH STUB_LOG=$work/apt-calls STUB_UID=1000 \
    bash -c 'set -euo pipefail; . "$1/tools/packages.sh"; need_packages "$2"' _ "$repository" "$present" \
    >"$work/out" 2>"$work/err" && [ ! -s "$work/out" ] && [ ! -s "$work/apt-calls" ]
}
check "as root, need_packages installs exactly the missing package and says so" as_root_installs_the_missing_one
check "as another user, it names the missing package and the line that installs it, and fails" \
  as_user_names_it_and_the_line
check "an install that fails is named" a_failed_install_is_named
check "with nothing missing, it says and does nothing" nothing_missing_nothing_done

# remove_root on a root with mounts below it, in a mount namespace of its
# own: a bind mount of a folder whose file must survive (as /dev would), one
# named with a space, a tmpfs a process holds busy, a mount inside a mount.
removes_a_root_and_nothing_below_its_mounts() {
  unshare --mount --propagation private bash -c '
    set -euo pipefail
    . "$1/tools/roots.sh"
    work=$2 root=$2/root/root
    mkdir -p "$work/outside/shm" "$root/dev" "$root/with space" "$root/tmp"
    echo kept >"$work/outside/file"
    mount --bind "$work/outside" "$root/dev"
    mount -t tmpfs tmpfs "$root/dev/shm"
    mount --bind "$work/outside" "$root/with space"
    mount -t tmpfs tmpfs "$root/tmp"
    (cd "$root/tmp" && exec sleep 600) &
    busy=$!
    trap "kill $busy 2>/dev/null || true" EXIT
    until [ "$(readlink "/proc/$busy/cwd")" = "$root/tmp" ]; do sleep 0.1; done
    [ "$(mounts_below "$work/root" | wc -l)" = 4 ] || { echo "mounts_below did not list the four mounts" >&2; exit 1; }
    remove_root "$work/root"
    status=0
    [ ! -e "$work/root" ] || { echo "the root is still there" >&2; status=1; }
    [ "$(cat "$work/outside/file")" = kept ] || { echo "a file below a mount was deleted" >&2; status=1; }
    [ -d "$work/outside/shm" ] || { echo "a folder below a mount was deleted" >&2; status=1; }
    [ -z "$(mounts_below "$work")" ] || { echo "mounts are left" >&2; status=1; }
    exit $status' _ "$repository" "$work/roots" 2>"$work/err"
}
if [ "$(id -u)" -ne 0 ]; then
  skip_case root "removing a root with mounts" "not root"
elif ! unshare --mount --propagation private true 2>/dev/null; then
  skip_case mount-namespace "removing a root with mounts" "no mount namespace of its own here"
else
  check "a root is removed without deleting through its mounts, a busy one too" \
    removes_a_root_and_nothing_below_its_mounts
fi

# An Xvfb that fails the first FAILURES times it is started.
mkdir -p "$work/bin"
cat >"$work/bin/Xvfb" <<SHIM
#!/usr/bin/env bash
count=\$(cat "$work/starts" 2>/dev/null || echo 0)
echo \$((count + 1)) >"$work/starts"
if [ "\$count" -lt "\$(cat "$work/failures")" ]; then echo "no screens found (planted failure)" >&2; exit 1; fi
exec "$(command -v Xvfb)" "\$@"
SHIM
chmod +x "$work/bin/Xvfb"

display_starts() {  # FAILURES: starts a display with that many planted failures
  echo "$1" >"$work/failures"
  rm -f "$work/starts"
  (PATH=$work/bin:$PATH start_display "$work/display" 2>"$work/err" && stop_display_pids)
}
second_try() { display_starts 1 && grep -q "planted failure" "$work/err" && [ "$(cat "$work/starts")" = 2 ]; }
given_up() { ! display_starts 2 && [ "$(grep -c "planted failure" "$work/err")" = 2 ]; }
check "a display that fails once starts on the second try, saying what Xvfb said" second_try
check "one that fails twice is given up, with what Xvfb said" given_up

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
