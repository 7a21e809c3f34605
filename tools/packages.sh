# Installs missing Debian packages, for the scripts in this folder.
# Source it, then: need_packages NAME...

need_packages() {
  local missing=() package installed
  # One query for all of them: the tools that call this on every run (the
  # medium builder) should not wait a tenth of a second per package.
  # dpkg-query fails when any of them is not installed, or not known at
  # all: that is the answer here, not an error.
  installed=" $({ dpkg-query -W -f='${Package} ${Status}\n' "$@" 2>/dev/null || true; } |
    awk '$2 == "install" && $3 == "ok" && $4 == "installed" { printf "%s ", $1 }')"
  for package in "$@"; do
    [[ $installed == *" $package "* ]] || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing Debian packages: ${missing[*]}" >&2
    echo "Install them, or run this as root:" >&2
    echo "  sudo apt-get install --no-install-recommends ${missing[*]}" >&2
    return 1
  fi
  echo "Installing: ${missing[*]}"
  # Each failure says what failed: a caller under `set -e` stops right after.
  apt_get_waiting update -qq || {
    echo "Could not update the package lists (apt-get update, above); nothing was installed." >&2
    return 1
  }
  apt_get_waiting install -y -qq --no-install-recommends "${missing[@]}" || {
    echo "Could not install: ${missing[*]} (apt-get install, above)." >&2
    return 1
  }
}

# How long apt_get_waiting waits for the package manager's lock, in seconds.
apt_lock_wait=300

# apt-get, waiting while another process holds the package manager's lock:
# a machine's automatic updates at its first boot, or another install. It
# says that it waits, and gives up after apt_lock_wait seconds. apt-get's own
# DPkg::Lock::Timeout does not cover the lock of `apt-get update`.
apt_get_waiting() {
  local log deadline=$((SECONDS + apt_lock_wait)) told=0
  log=$(mktemp)
  until DEBIAN_FRONTEND=noninteractive apt-get "$@" >"$log" 2>&1; do
    if ! grep -q -e 'Could not get lock' -e 'Unable to acquire the dpkg frontend lock' -e 'Unable to lock' "$log" ||
      [ $SECONDS -ge $deadline ]; then
      cat "$log" >&2
      rm -f "$log"
      return 1
    fi
    if [ $told = 0 ]; then
      echo "Waiting for the package manager, for ${apt_lock_wait} s at most: $(grep -m 1 -o 'held by process.*' "$log" || echo 'another process holds its lock')" >&2
      told=1
    fi
    sleep 2
  done
  grep -v -e '^debconf:' -e '^$' "$log" | grep -e '^E:' -e '^W:' >&2 || true
  rm -f "$log"
}
