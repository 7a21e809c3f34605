// The command's exit statuses, for the scripts that run it: each kind of
// ending has its own, as sha256sum and cmp tell a mismatch from trouble.
// An interruption ends the program by its signal, so the shell sees
// 128 + the signal's number.
#pragma once

namespace medium {

enum Status : int {
  kOk = 0,
  // A check found damage: a file that differs, is missing or is extra, a
  // list that is malformed. Like `sha256sum -c` and `cmp` finding a
  // difference.
  kDamaged = 1,
  // A refusal or a usage error, found before anything was written.
  kRefused = 2,
  // A failure to read or write: an I/O error, a full disk, a source that
  // changed or vanished while it was read.
  kFailed = 3,
};

}  // namespace medium
