# The one rule for a test case that this machine cannot serve: source it.
#   skip_case NEED WHAT REASON
# prints "skip WHAT: REASON (needs NEED)" and returns, so that the script
# goes on with its next case. A CI machine is known to give root, a mount
# namespace of its own, loop devices and /dev/kvm: under CI=true, a case
# skipped for one of those fails the whole test at once, so that CI never
# loses a case without a word. Needs that a kernel may lack (vfat, exfat,
# ntfs3, fuse) are only named, and CI's output lists them.
skip_needs_on_ci="root mount-namespace loop kvm"

skip_case() {
  local need=$1 what=$2 reason=$3
  echo "skip $what: $reason (needs $need)"
  if [ "${CI:-}" = true ] && [[ " $skip_needs_on_ci " == *" $need "* ]]; then
    echo "FAIL $what: a CI machine gives $need, and this one did not ($reason)"
    exit 1
  fi
}
