# Removing a folder that has mounts below it (a chroot's /dev, /proc, an
# overlay), for tools/fresh_root.sh: source it, then
#   remove_root FOLDER   ends the processes whose root lies in FOLDER, takes
#                        every mount below it off (lazily if busy), checks
#                        in /proc/self/mountinfo that none is left, and only
#                        then deletes it, never crossing a file system
#   mounts_below FOLDER  the mount points at or below FOLDER, deepest first

# Mount points at or below FOLDER, deepest first.
mounts_below() {
  local folder=$1 point
  while read -r _ _ _ _ point _; do
    point=$(printf '%b' "$point")  # mountinfo writes a space as \040
    if [[ $point == "$folder" || $point == "$folder"/* ]]; then echo "$point"; fi
  done </proc/self/mountinfo | sort -r
}

# Ends the processes left running inside ROOT: a daemon a package started,
# a display a killed step left behind.
end_processes_in() {
  local root=$1 proc pid pids alive=() tries round
  # Again until none is found: a build spawns new processes while the
  # last ones are ended.
  for ((round = 0; round < 10; round++)); do
    pids=()
    for proc in /proc/[0-9]*; do
      case $(readlink "$proc/root" 2>/dev/null) in
        "$root" | "$root"/*) pids+=("${proc#/proc/}") ;;
      esac
    done
    [ ${#pids[@]} -gt 0 ] || return 0
    kill -TERM "${pids[@]}" 2>/dev/null || true
    # Five seconds to end; then they are killed.
    for ((tries = 0; tries < 50; tries++)); do
      alive=()
      for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && alive+=("$pid"); done
      [ ${#alive[@]} -gt 0 ] || break
      sleep 0.1
    done
    [ ${#alive[@]} -eq 0 ] || kill -KILL "${alive[@]}" 2>/dev/null || true
  done
}

# Removes FOLDER, never through a mount: each mount below it is taken off
# (lazily if busy) and checked gone before anything is deleted.
remove_root() {
  local folder=$1 point points left
  [ -d "$folder" ] || return 0
  end_processes_in "$folder"
  mapfile -t points < <(mounts_below "$folder")
  for point in "${points[@]}"; do
    umount "$point" 2>/dev/null || umount -l "$point" || true
  done
  left=$(mounts_below "$folder")
  if [ -n "$left" ]; then
    echo "fresh_root.sh: still mounted, $folder kept:" >&2
    echo "$left" >&2
    return 1
  fi
  rm -rf --one-file-system "$folder"
}
