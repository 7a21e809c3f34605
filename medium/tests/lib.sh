# Shared by the medium's tests: source it.
#   run LOG COMMAND...           COMMAND's output in LOG, its stderr also in LOG.err
#   medium LOG ARGUMENT...       the builder with $launcher, through run
#   must LOG COMMAND...          a step the checks build on: on failure, LOG and exit
#   status_of COMMAND...         prints COMMAND's exit status, whatever it is
#   check NAME COMMAND...        runs COMMAND; a failure is counted and told
#   check_eq NAME EXPECTED ACTUAL
#   finish                        prints the summary; fails if any check did
#   make_setups DIR PROGRAM [FOLDER...]  DIR/Install/FOLDER/setup.exe for the
#                                 four setups, or for the FOLDERs given
#   make_certificates DIR         a throw-away CA and a code-signing
#                                 certificate it issued, DIR/signer.pfx with
#                                 the password in DIR/password
#   joliet_tree IMAGE             the image's paths as Windows shows them
#   joliet_extract IMAGE DIR      the image's files as Windows reads them
#   tree_sums DIR                 every path under DIR with its type, size
#                                 and, for files, MD5: equal for equal trees
#   snapshot DIR                  tree_sums and each entry's inode: equal
#                                 only if nothing was changed or replaced
#   on_tmpfs SIZE DIR COMMAND...  runs COMMAND with a tmpfs of SIZE on DIR,
#                                 in a mount namespace of its own (root)
#   decimal_size BYTES            a size as the command prints it
set -euo pipefail
export LC_ALL=C.UTF-8
tests_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$tests_dir/../build.sh
. "$tests_dir/../../tests/skip.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run() {  # LOG COMMAND...: its output in LOG, what it says on stderr also in LOG.err
  local log=$1
  shift
  "$@" >"$log" 2>"$log.err"
  local status=$?
  cat "$log.err" >>"$log"
  return $status
}
medium() {  # LOG ARGUMENT...: the command with this launcher
  local log=$1
  shift
  run "$log" bash "$build" --launcher "$launcher" "$@"
}

must() {  # LOG COMMAND...: a step the checks build on
  "${@:2}" || {
    cat "$1"
    exit 1
  }
}
status_of() {  # COMMAND...: its exit status, whatever it is
  local status=0
  "$@" || status=$?
  echo "$status"
}

checks=0
failures=0
check() {
  local name=$1
  shift
  checks=$((checks + 1))
  if "$@" >"$work/check.out" 2>&1; then
    echo "ok   $name"
  else
    failures=$((failures + 1))
    echo "FAIL $name"
    sed 's/^/     /' "$work/check.out" | tail -n 20
  fi
}

check_eq() {
  checks=$((checks + 1))
  if [ "$2" = "$3" ]; then
    echo "ok   $1"
  else
    failures=$((failures + 1))
    echo "FAIL $1"
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed 's/^/     /' | head -n 40 || true
  fi
}

finish() {
  echo "$((checks - failures)) of $checks checks passed"
  [ "$failures" -eq 0 ]
}

all_setups=(Orbalix20 Quendra20 Velsari20 Setup)
make_setups() {
  local dir=$1 program=$2 folder
  shift 2
  [ $# -gt 0 ] || set -- "${all_setups[@]}"
  for folder in "$@"; do
    mkdir -p "$dir/Install/$folder"
    cp "$program" "$dir/Install/$folder/setup.exe"
  done
}

make_certificates() {
  local dir=$1
  mkdir -p "$dir"
  (
    cd "$dir"
    openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
      -subj "/CN=Prueba CA" -addext basicConstraints=critical,CA:true \
      -addext keyUsage=critical,keyCertSign,cRLSign
    openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr -subj "/CN=Editorial de prueba"
    printf '%s\n' basicConstraints=CA:false keyUsage=critical,digitalSignature \
      extendedKeyUsage=codeSigning >signer.ext
    openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out signer.pem -days 2 \
      -extfile signer.ext
    openssl rand -hex 12 >password
    openssl pkcs12 -export -inkey signer.key -in signer.pem -certfile ca.pem -out signer.pfx \
      -passout file:password
  ) >"$dir/openssl.log" 2>&1 || {
    cat "$dir/openssl.log" >&2
    return 1
  }
}

joliet_tree() {
  xorriso -read_fs norock -indev "$1" -find / -exec lsdl 2>/dev/null |
    sed -n "s/^\([-d]\)[^']* '\(.*\)'$/\1 \2/p" | LC_ALL=C sort -k2
}

joliet_extract() {
  xorriso -osirrox on -read_fs norock -indev "$1" -extract / "$2" >/dev/null 2>&1
}

tree_sums() {
  (
    cd "$1" || exit 1
    find . \( -type d -printf 'd - %p\n' \) -o -printf '%y %s %p\n' | LC_ALL=C sort -k3
    find . -type f -print0 | LC_ALL=C sort -z | xargs -0r md5sum
  )
}

snapshot() {
  tree_sums "$1"
  (cd "$1" && find . -printf '%i %p\n' | LC_ALL=C sort -k2) || return 1
}

# A size as the command prints it: bytes below 1000, else decimal units
# (1 kB = 1000 bytes) rounded up to a tenth.
decimal_size() {
  awk -v b="$1" 'BEGIN {
    if (b < 1000) { printf "%d B\n", b; exit }
    split("kB MB GB TB", unit, " "); u = 0; v = b
    while (v >= 1000 && u < 4) { v /= 1000; u++ }
    t = v * 10; r = int(t); if (r < t) r++; v = r / 10
    if (v >= 1000 && u < 4) { v = v / 1000; t = v * 10; r = int(t); if (r < t) r++; v = r / 10; u++ }
    printf "%.1f %s\n", v, unit[u]
  }'
}

on_tmpfs() {
  local size=$1 dir=$2
  shift 2
  unshare -m bash -c 'mount -t tmpfs -o size="$1" tmpfs "$2" && shift 2 && "$@"' _ "$size" "$dir" "$@"
}
