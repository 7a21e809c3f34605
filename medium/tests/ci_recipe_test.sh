#!/usr/bin/env bash
# The CI recipe of docs/medium.md runs as printed: its code block, taken
# from the document, run by bash in a fresh workspace with only the
# variables it names set, each as a CI job would hand it over, relative
# paths included: the repository (a git repository of these sources), a
# setups folder, a throw-away certificate, its password file and CA, a
# time-stamp server on 127.0.0.1 (openssl ts behind a small HTTP server),
# and a folder for the image. The clone builds the builder and the default
# launcher from nothing.
# usage: ci_recipe_test.sh SETUP_PROGRAM SOURCE_DIR
. "$(dirname "$0")/lib.sh"
program=$(realpath "${1:?usage: ci_recipe_test.sh SETUP_PROGRAM SOURCE_DIR}")
source_dir=$(cd "${2:?usage: ci_recipe_test.sh SETUP_PROGRAM SOURCE_DIR}" && pwd)
reference=$source_dir/docs/medium.md

# The block under "## In CI", as printed.
recipe=$work/recipe.sh
awk '/^## In CI$/ { section = 1; next } /^## / { section = 0 }
     section && /^```/ { if (inside) exit; inside = 1; next }
     section && inside { print }' "$reference" >"$recipe"
check "the recipe is found in docs/medium.md" test -s "$recipe"
check "the recipe stops at the first failure" grep -qx 'set -euo pipefail' "$recipe"
# The variables it names: the job's values, and nothing else to fill in.
mapfile -t named < <(grep -oE '\$\{?[A-Z][A-Z_]+' "$recipe" | tr -d '${' | sort -u)
check_eq "the recipe names the job's values" \
  "CA_FILE OUT PFX_FILE PFX_PASSWORD_FILE REPOSITORY SETUPS TIMESTAMP_URL" "${named[*]}"

# The sources as a repository of their own, as they are now.
repository=$work/repository
mkdir -p "$repository"
(cd "$source_dir" && git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$repository")
git -C "$repository" init -q
git -C "$repository" add -A
git -C "$repository" -c user.name=prueba -c user.email=prueba@example.invalid commit -qm "the sources" \
  --date=@1700000000

workspace=$work/workspace
mkdir -p "$workspace/secrets" "$workspace/dist"
make_setups "$workspace/Setups" "$program"
make_certificates "$workspace/secrets"

# A time-stamp server: RFC 3161 over HTTP, signed by a TSA certificate of
# the throw-away CA.
tsa=$work/tsa
mkdir -p "$tsa"
(
  cd "$tsa"
  openssl req -newkey rsa:2048 -nodes -keyout tsa.key -out tsa.csr -subj "/CN=Sello de prueba"
  printf '%s\n' basicConstraints=CA:false keyUsage=critical,digitalSignature \
    extendedKeyUsage=critical,timeStamping >tsa.ext
  openssl x509 -req -in tsa.csr -CA "$workspace/secrets/ca.pem" -CAkey "$workspace/secrets/ca.key" \
    -CAcreateserial -out tsa.pem -days 2 -extfile tsa.ext
  cat >tsa.cnf <<EOF
[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = $tsa/serial
crypto_device = builtin
signer_cert = $tsa/tsa.pem
signer_key = $tsa/tsa.key
certs = $workspace/secrets/ca.pem
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = no
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
EOF
  echo 01 >serial
) >"$tsa/openssl.log" 2>&1 || {
  cat "$tsa/openssl.log"
  exit 1
}
python3 -c '
import http.server, subprocess, sys
tsa = sys.argv[1]
class Stamp(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers["Content-Length"]))
        reply = subprocess.run(["openssl", "ts", "-reply", "-config", tsa + "/tsa.cnf", "-queryfile", "/dev/stdin",
                                "-out", "/dev/stdout"], input=query, capture_output=True)
        with open(tsa + "/asked", "a") as asked:
            asked.write("stamped\n" if reply.returncode == 0 else reply.stderr.decode())
        self.send_response(200 if reply.returncode == 0 else 500)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply.stdout)))
        self.end_headers()
        self.wfile.write(reply.stdout)
    def log_message(self, *arguments):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Stamp)
print(server.server_address[1], flush=True)
server.serve_forever()' "$tsa" >"$tsa/port" &
server=$!
trap 'kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
while [ ! -s "$tsa/port" ] && kill -0 "$server" 2>/dev/null; do sleep 0.1; done

# As a job hands them over: paths relative to the workspace.
status=0
(
  cd "$workspace" &&
    env -u SOURCE_DATE_EPOCH -u INSTALAR_SIGN_PASSWORD REPOSITORY="$repository" SETUPS=Setups OUT=dist \
      PFX_FILE=secrets/signer.pfx PFX_PASSWORD_FILE=secrets/password CA_FILE=secrets/ca.pem \
      TIMESTAMP_URL="http://127.0.0.1:$(cat "$tsa/port")/" bash "$recipe"
) >"$work/recipe.log" 2>&1 || status=$?
check_eq "the recipe runs as printed: status 0" 0 "$status"
[ "$status" = 0 ] || tail -n 40 "$work/recipe.log"
check "the image is in the folder given, outside the clone" test -s "$workspace/dist/Orbalix.iso"
check "... with its checksum, which sha256sum -c accepts" \
  bash -c "cd '$workspace/dist' && sha256sum --strict --quiet -c Orbalix.iso.sha256"
check "the clone holds no image" \
  bash -c "test -d '$workspace/instalar' && [ -z \"\$(find '$workspace/instalar' -name '*.iso*')\" ]"
check "the time-stamp server was asked, and stamped" grep -qx stamped "$tsa/asked"
xorriso -osirrox on -indev "$workspace/dist/Orbalix.iso" -extract /instalar.exe "$work/instalar.exe" >/dev/null 2>&1 ||
  true
check "the launcher on the image verifies, with its time stamp" \
  bash -c "osslsigncode verify -in '$work/instalar.exe' -CAfile '$workspace/secrets/ca.pem' \
    -TSA-CAfile '$workspace/secrets/ca.pem' | grep -q 'Timestamp Server Signature verification: ok'"
check "the check passed" grep -qE 'Orbalix.iso: ok$' "$work/recipe.log"
check "the version is kept beside the image" grep -qE '^instalar [0-9.]+ \(commit [0-9a-f]{12}\)$' \
  "$workspace/dist/Orbalix.iso.version"

finish
