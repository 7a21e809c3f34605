#!/usr/bin/env bash
# --summary FILE: what a run made, read back with python3's JSON parser and
# compared with the results themselves: the image's size and SHA-256 as
# the file has them, the media it fits as the run printed them, every file
# of the stick with its size and SHA-256 and nothing else, each program's
# state, the launcher's signer, the version and the label. A summary that
# would replace a file without --force, go with a dry run, or land on an
# input or a result is refused, with nothing made.
# usage: summary_test.sh LAUNCHER SETUP_PROGRAM
. "$(dirname "$0")/lib.sh"
launcher=${1:?usage: summary_test.sh LAUNCHER SETUP_PROGRAM}
program=${2:?usage: summary_test.sh LAUNCHER SETUP_PROGRAM}

keys=$work/keys
make_certificates "$keys"
setups=$work/setups
make_setups "$setups" "$program"
echo "léame" >"$setups/Léame.txt"
out=$work/out
mkdir -p "$out"

check "a signed medium is made with its summary" bash -c 'bash "$@" >"$0" 2>&1' "$work/build.log" "$build" \
  --setups "$setups" --launcher "$launcher" --out "$out/medio.iso" --folder "$out/stick" --label PRUEBA \
  --sign "$keys/signer.pfx" --password-file "$keys/password" --ca "$keys/ca.pem" --summary "$out/medio.json"
check "... and says where the summary is" grep -qx "Summary: $out/medio.json" "$work/build.log"

check "the summary holds what was made" python3 - "$out/medio.json" "$out" "$work/build.log" \
  "$("$tests_dir/../build.sh" --version)" <<'PY'
import hashlib, json, os, sys

summary_path, out, log, version = sys.argv[1:5]
with open(summary_path, encoding="utf-8") as file:
    summary = json.load(file)
failures = []
def expect(what, wanted, got):
    if wanted != got:
        failures.append("%s: expected %r, got %r" % (what, wanted, got))
def sha256(path):
    with open(path, "rb") as file:
        return hashlib.sha256(file.read()).hexdigest()

expect("version", version, summary["version"])
expect("label", "PRUEBA", summary["label"])
image, stick = summary["results"]
expect("image kind", "image", image["kind"])
expect("image path", out + "/medio.iso", image["path"])
expect("image size", os.path.getsize(out + "/medio.iso"), image["size"])
expect("image sha256", sha256(out + "/medio.iso"), image["sha256"])
expect("image checksum file", out + "/medio.iso.sha256", image["checksum_file"])
with open(out + "/medio.iso.sha256") as file:
    expect("image sha256, as its checksum file says", file.read().split()[0], image["sha256"])
fits = [line.rstrip("\n")[len("Fits: "):].split(", ") for line in open(log, encoding="utf-8") if line.startswith("Fits: ")]
expect("media the image fits, as printed", fits[0], image["fits"])
expect("folder", ("folder", out + "/stick"), (stick["kind"], stick["path"]))

on_stick = {}
for top, _, names in os.walk(out + "/stick"):
    for name in names:
        path = os.path.join(top, name)
        on_stick[os.path.relpath(path, out + "/stick")] = (os.path.getsize(path), sha256(path))
told = {f["path"]: (f["size"], f["sha256"]) for f in summary["files"]}
expect("every file of the stick, with its size and SHA-256", on_stick, told)
expect("each file once", len(told), len(summary["files"]))

states = {p["path"]: p["state"] for p in summary["programs"]}
expect("programs", {"instalar.exe": "signed", "Install/Orbalix20/setup.exe": "unsigned",
                    "Install/Quendra20/setup.exe": "unsigned", "Install/Velsari20/setup.exe": "unsigned",
                    "Install/Setup/setup.exe": "unsigned"}, states)
launcher = summary["launcher"]
expect("the launcher signed", True, launcher["signed"])
expect("its signer", "/CN=Editorial de prueba", launcher["signer"])
expect("no time stamp", None, launcher["time_stamp"])
program = [p for p in summary["programs"] if p["path"] == "instalar.exe"][0]
expect("its certificate's end, as the program table has it", program["certificate_end"], launcher["certificate_end"])
for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
PY

# name | arguments after --setups and --launcher | what the message must say
summary_rows=(
  "an existing summary without --force|--out $work/new/medio.iso --summary $out/medio.json|medio.json already exists; use --force"
  "a summary with a dry run|--dry-run --summary $work/new/medio.json|a dry run makes nothing"
  "a summary among the setups|--out $work/new/medio.iso --summary $setups/medio.json|the setups folder"
  "a summary in the image's place|--out $work/new/medio.iso --summary $work/new/medio.iso|the image"
  "a summary in the stick|--folder $work/new/stick --summary $work/new/stick/medio.json|the folder"
)
for row in "${summary_rows[@]}"; do
  IFS='|' read -r name arguments message <<<"$row"
  rm -rf "$work/new" && mkdir -p "$work/new"
  before=$(snapshot "$setups")
  status=0
  # shellcheck disable=SC2086 # the arguments are words without spaces
  bash "$build" --setups "$setups" --launcher "$launcher" $arguments >"$work/log" 2>&1 || status=$?
  check_eq "$name: status 2" 2 "$status"
  check "$name: says so" grep -q -e "$message" "$work/log"
  check_eq "$name: nothing made" "" "$(ls -A "$work/new")"
  check_eq "$name: the setups untouched" "$before" "$(snapshot "$setups")"
done

finish
