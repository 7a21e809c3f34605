#!/usr/bin/env bash
# The test command's own set-up on a busy machine: the package manager's
# lock held by another process, and a virtual display that fails to start.
set -euo pipefail
repository=$(cd "$(dirname "$0")/.." && pwd)
. "$repository/tools/packages.sh"
. "$repository/tools/x11.sh"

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
  echo "skip the package manager's lock: not root"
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
