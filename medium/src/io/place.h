// Results are made under a hidden temporary name beside their target,
// `.NAME.instalar-tmp.XXXXXX`, and put in place with one rename. Each
// temporary is locked (flock) while its run lives: one that nobody holds
// was left by a run that ended before its time, and the next run for the
// same target removes it, when all it holds is that run's. Nothing else is
// ever removed.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace medium {

// The hidden name's beginning for a target called `name`.
std::string TemporaryPrefix(const std::string& name);
// Whether `entry` is a temporary of ours for a target called `name`.
bool IsTemporaryName(const std::string& name, const std::string& entry);

// A temporary file or folder in an open folder, made with O_EXCL / mkdirat
// under a fresh random name, locked, and removed by the destructor, by
// RunCleanup() and on a signal, unless Keep() was called.
class Temporary {
 public:
  enum class Kind { kFile, kFolder };
  // `dir` stays open as long as the temporary lives. Empty error() on success.
  Temporary(int dir, const std::string& target_name, Kind kind);
  ~Temporary();
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;

  const std::string& error() const { return error_; }
  const std::string& name() const { return name_; }
  // Open for reading and writing (a file) or an O_DIRECTORY descriptor.
  int fd() const { return fd_; }
  // It was renamed: there is nothing left to remove.
  void Keep();
  // Removes it now. Empty on success, else what failed.
  std::string Remove();

 private:
  friend void RemoveLiveTemporaries();
  friend void RemoveLiveTemporariesAtEnd();

  int dir_;
  std::string name_;
  Kind kind_;
  int fd_ = -1;
  bool live_ = false;
  std::string error_;
};

// A temporary folder holds this file at its top while its run writes into
// it, and nothing else does: a name no medium holds (';').
inline constexpr char kWritingMark[] = "instalar;being-written";

// What a temporary folder open as `dir` holds that is not its run's, each
// a line; none when all of it is.
using ForeignFn = std::function<std::vector<std::string>(int dir)>;

// A temporary left by an earlier run, kept for what it holds.
struct KeptTemporary {
  std::string name;
  std::vector<std::string> foreign;
};

// Removes the unlocked temporaries of ours for `target_name` in `dir` that
// this user owns: a file; a folder that holds the mark of its run's
// writing, or no file at all, or nothing that `foreign` names. Any other is
// kept, and added to `kept` with what it holds. Returns the names removed.
std::vector<std::string> RemoveStaleTemporaries(int dir, const std::string& target_name,
                                                const ForeignFn& foreign = nullptr,
                                                std::vector<KeptTemporary>* kept = nullptr);

// Removes `name` in `dir` and, for a folder, all it holds, without following
// any symbolic link and without entering another mount (a mount point is
// left alone, and said so). Empty on success, else what failed.
std::string RemoveTree(int dir, const std::string& name);

// Renames `from` to `to` in `dir`: without `replace`, never over an existing
// one (RENAME_NOREPLACE). Empty on success.
std::string PlaceFile(int dir, const std::string& from, const std::string& to, bool replace);

// Swaps two names in `dir` at once (RENAME_EXCHANGE). Empty on success.
std::string Exchange(int dir, const std::string& a, const std::string& b);

// The names in the open folder `dir`, read afresh whatever was read of it
// before.
std::vector<std::string> ListFolder(int dir);

// Removes every temporary still alive.
void RemoveLiveTemporaries();

// The same, as the process ends (a signal, a failure): every descriptor
// but the standard three and the folders the temporaries lie in is first
// pointed at an anonymous file, so that no file is still open in a
// temporary.
// FUSE file systems (ntfs-3g, exfat-fuse) keep a file removed while open
// under a hidden name until it is closed, and with it its folder.
void RemoveLiveTemporariesAtEnd();

}  // namespace medium
