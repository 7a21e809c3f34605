#include "medium/src/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>

#include "medium/src/folder_check.h"
#include "medium/src/folder_io.h"
#include "medium/src/format.h"
#include "medium/src/io.h"
#include "medium/src/mounts.h"
#include "medium/src/place.h"
#include "medium/src/progress.h"
#include "medium/src/signals.h"
#include "medium/src/source.h"

namespace medium {

namespace fs = std::filesystem;
using namespace folder_io;

namespace {

constexpr std::uint64_t kFatLimit = 4ull << 30;
constexpr long kMsdosMagic = 0x4d44;

// Copies `size` bytes, hashing them as they pass; holes stay holes (a
// sparse file is not blown up) and are hashed as the zeros they read as.
bool CopyData(int from, int to, std::uint64_t size, std::uint64_t& done, const ProgressFn& progress,
              char* buffer, FileSum& sum) {
  static const std::string zeros(kChunk, '\0');
  off_t position = 0;
  const auto end = static_cast<off_t>(size);
  while (position < end) {
    off_t data = ::lseek(from, position, SEEK_DATA);
    if (data < 0) data = errno == ENXIO ? end : position;
    off_t hole = data < end ? ::lseek(from, data, SEEK_HOLE) : end;
    if (hole < 0 || hole > end) hole = end;
    for (off_t left = data - position; left > 0;) {
      const auto n = static_cast<std::size_t>(std::min<off_t>(left, static_cast<off_t>(kChunk)));
      sum.Add(zeros.data(), n);
      left -= static_cast<off_t>(n);
    }
    done += static_cast<std::uint64_t>(data - position);
    position = data;
    while (position < hole) {
      const auto want =
          static_cast<std::size_t>(std::min<off_t>(hole - position, static_cast<off_t>(kChunk)));
      const ssize_t n = ::pread(from, buffer, want, position);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n == 0) errno = ENODATA;  // the source got shorter
        return false;
      }
      sum.Add(buffer, static_cast<std::size_t>(n));
      if (::pwrite(to, buffer, static_cast<std::size_t>(n), position) != n) return false;
      position += n;
      done += static_cast<std::uint64_t>(n);
      progress(done, 0);
    }
  }
  return ::ftruncate(to, end) == 0;
}

std::string TopName(const std::string& path) { return path.substr(0, path.find('/')); }

}  // namespace

namespace folder_io {

Buffer NewBuffer() { return Buffer(static_cast<char*>(std::aligned_alloc(4096, kChunk))); }

ssize_t ReadFull(int fd, char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

int OpenBeneath(int dir, const std::string& path, int flags) {
  open_how how{};
  how.flags = static_cast<decltype(how.flags)>(static_cast<unsigned int>(flags | O_NOFOLLOW));
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
  const long fd = ::syscall(SYS_openat2, dir, path.c_str(), &how, sizeof how);
  if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
  // An older kernel: folder by folder, none of them a link.
  int at = dir;
  std::size_t start = 0;
  for (std::size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1) {
    const std::string part = path.substr(start, slash - start);
    const int next =
        part == ".." ? -1 : ::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int error = part == ".." ? EXDEV : errno;
    if (at != dir) ::close(at);
    if (next < 0) {
      errno = error;
      return -1;
    }
    at = next;
  }
  const int file = path.substr(start) == ".." ? -1 : ::openat(at, path.c_str() + start, flags | O_NOFOLLOW);
  const int error = errno;
  if (at != dir) ::close(at);
  errno = error;
  return file;
}

int OpenUncached(int dir, const std::string& path) {
  int fd = OpenBeneath(dir, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_DIRECT);
  if (fd < 0 && errno == EINVAL) {
    fd = OpenBeneath(dir, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
      ::fdatasync(fd);
      ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    }
  }
  return fd;
}

}  // namespace folder_io

bool IsFileSystemOwn(const std::string& name) {
  return name == "lost+found" || name == "System Volume Information";
}

FolderPlan PlanFolder(const fs::path& target, const std::string& shown, bool force) {
  FolderPlan plan;
  struct stat s {};
  if (::lstat(target.c_str(), &s) != 0) {
    plan.mode = FolderMode::kNew;
    plan.writes_in = target.parent_path();
    return plan;
  }
  if (!S_ISDIR(s.st_mode)) {
    plan.error = shown + " is not a folder";
    return plan;
  }
  const bool mount_point = target == target.parent_path() || IsMountPoint(target);
  // Removing an earlier medium never reaches into another file system.
  const auto mounts = MountsBelow(target);
  if (!mounts.empty()) {
    plan.error = shown + " holds a mount point, which nothing here enters or removes; unmount it first, or " +
                 "choose another folder:";
    for (const auto& mount : mounts) plan.error += "\n  " + mount.string();
    return plan;
  }
  const std::string name = target.filename().empty() ? "medium" : target.filename().string();
  const int dir = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) {
    plan.error = "the folder " + shown + " cannot be read: " + std::strerror(errno);
    return plan;
  }
  bool empty = true;
  for (const auto& entry : ListFolder(dir)) {
    if (IsTemporaryName(name, entry) || (mount_point && IsFileSystemOwn(entry))) continue;
    empty = false;
  }
  std::vector<std::string> foreign;
  if (!empty && force) foreign = NotOfAMedium(dir, name, mount_point);
  ::close(dir);
  if (!empty && !force) {
    plan.error = shown + " already exists; use --force to replace it";
    return plan;
  }
  if (!foreign.empty()) {
    plan.error = shown +
                 " holds more than an earlier medium; --force replaces only a medium made by this command, "
                 "and these are not of it:";
    for (const auto& line : foreign) plan.error += "\n  " + line;
    plan.error += "\nmove them away, or empty " + shown + " yourself if it is to be cleared";
    return plan;
  }
  if (mount_point) {
    plan.mode = FolderMode::kInto;
    plan.writes_in = target;
  } else {
    plan.mode = FolderMode::kReplace;
    plan.writes_in = target.parent_path();
  }
  return plan;
}

std::uint64_t FolderBytes(const Content& content, std::uint64_t block) {
  std::uint64_t bytes = 0;
  for (const auto& item : content.items) {
    const std::uint64_t size = item.directory ? block : item.size;
    bytes += (size + block - 1) / block * block;
  }
  return bytes;
}

bool OnFat(const fs::path& where) {
  struct statfs s {};
  return ::statfs(where.c_str(), &s) == 0 && s.f_type == kMsdosMagic;
}

std::vector<std::string> TooBigForFat(const Content& content) {
  std::vector<std::string> big;
  for (const auto& item : content.items) {
    if (!item.directory && item.size >= kFatLimit)
      big.push_back(item.path + " (" + HumanSize(item.size) + ")");
  }
  return big;
}

namespace {

// Writes every item into the empty folder `root`, each file's hash into
// `hexes` (by item index) as it is copied.
std::string WriteTree(const Content& content, int root, const ProgressFn& progress,
                      std::vector<std::string>& hexes) {
  auto buffer = NewBuffer();
  std::uint64_t done = 0;
  const timespec times[2] = {{content.date, 0}, {content.date, 0}};
  hexes.assign(content.items.size(), "");
  for (std::size_t i = 0; i < content.items.size(); ++i) {
    const Item& item = content.items[i];
    if (item.directory) {
      if (::mkdirat(root, item.path.c_str(), 0755) != 0) return Errno("cannot make the folder " + item.path);
      continue;
    }
    Fd to(::openat(root, item.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (to.fd < 0) return Errno("cannot make " + item.path);
    if (item.source.empty()) {
      if (!WriteAll(to.fd, item.contents.data(), item.contents.size()))
        return Errno("cannot write " + item.path);
      hexes[i] = HexOf(item.contents);
      done += item.contents.size();
    } else {
      std::string error;
      Fd from(OpenSource(item, error));
      if (from.fd < 0) return item.source.string() + " (" + item.path + ") " + error;
      ::posix_fadvise(from.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
      FileSum sum;
      const bool copied = CopyData(from.fd, to.fd, item.size, done, progress, buffer.get(), sum);
      const int copy_error = errno;
      error = SourceChanged(from.fd, item);
      if (!error.empty()) return item.source.string() + " (" + item.path + ") " + error;
      errno = copy_error;
      if (!copied) return Errno("cannot copy " + item.source.string() + " to " + item.path);
      hexes[i] = sum.Hex();
    }
    // Fixed, whatever the umask; a stick's FAT keeps neither.
    ::fchmod(to.fd, item.executable ? 0755 : 0644);
    ::futimens(to.fd, times);
    progress(done, 0);
  }
  // Folders last, deepest first: writing into one changes its date.
  for (auto item = content.items.rbegin(); item != content.items.rend(); ++item) {
    if (item->directory) ::utimensat(root, item->path.c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
  ::futimens(root, times);
  return "";
}

// Reads one file back and compares it with what it should hold: the hash
// taken when it was copied (`hex`), else its source. Empty when equal.
std::string CompareFile(const Item& item, const std::string* hex, int dir, char* ours, char* theirs,
                        std::uint64_t& done, const ProgressFn& progress) {
  const int fd = OpenUncached(dir, item.path);
  if (fd < 0) return errno == ENOENT ? "missing" : std::string("cannot be read: ") + std::strerror(errno);
  Fd file(fd);
  struct stat s {};
  if (::fstat(fd, &s) != 0 || !S_ISREG(s.st_mode)) return "is not a file";
  if (static_cast<std::uint64_t>(s.st_size) != item.size) return "has another size than its source";
  std::string error;
  const bool by_source = hex == nullptr && !item.source.empty();
  Fd source(by_source ? OpenSource(item, error) : -1);
  if (by_source && source.fd < 0) return "its source " + item.source.string() + " " + error;
  FileSum sum;
  std::uint64_t position = 0;
  while (position < item.size) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, item.size - position));
    // O_DIRECT reads whole blocks; the last one comes back short.
    const ssize_t got = ReadFull(fd, theirs, kChunk);
    if (got < static_cast<ssize_t>(want)) return "cannot be read back";
    if (hex != nullptr) {
      sum.Add(theirs, want);
    } else {
      if (source.fd >= 0) {
        if (ReadFull(source.fd, ours, want) != static_cast<ssize_t>(want)) return "its source changed";
      } else {
        std::memcpy(ours, item.contents.data() + position, want);
      }
      if (std::memcmp(ours, theirs, want) != 0) return "differs from its source";
    }
    position += want;
    done += want;
    progress(done, 0);
  }
  if (hex != nullptr && sum.Hex() != *hex) return "does not read back as it was written";
  return "";
}

// Half swapped: what is not at the root yet, new or earlier, stays in the
// temporary folder, kept.
std::vector<std::string> SwapFailed(Temporary& temporary, const std::string& top, const std::string& shown) {
  const std::string error = Errno("cannot put " + top + " in place on " + shown);
  temporary.Keep();
  return {error, "the rest of the new medium and what it replaced are in " + shown + "/" + temporary.name() +
                     "; run again with --force"};
}

}  // namespace

std::vector<Damage> VerifyFolder(const Content& content, int dir, const ProgressFn& progress,
                                 const std::string& only_present, const std::vector<std::string>* hexes) {
  std::vector<Damage> damaged;
  auto ours = NewBuffer();
  auto theirs = NewBuffer();
  std::uint64_t done = 0;
  for (std::size_t i = 0; i < content.items.size(); ++i) {
    const Item& item = content.items[i];
    struct stat s {};
    if (item.directory || item.path == only_present) {
      if (::fstatat(dir, item.path.c_str(), &s, AT_SYMLINK_NOFOLLOW) != 0) {
        damaged.push_back({item.path, "missing"});
      } else if (S_ISDIR(s.st_mode) != item.directory) {
        damaged.push_back({item.path, item.directory ? "is not a folder" : "is not a file"});
      }
      continue;
    }
    const std::string problem = CompareFile(item, hexes == nullptr ? nullptr : &(*hexes)[i], dir, ours.get(),
                                            theirs.get(), done, progress);
    if (!problem.empty()) damaged.push_back({item.path, problem});
  }
  return damaged;
}

std::vector<std::string> WriteFolder(const Content& content, const fs::path& target, const std::string& shown,
                                     const FolderPlan& plan) {
  const std::string name = target.filename().empty() ? "medium" : target.filename().string();
  Fd where(::open(plan.writes_in.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (where.fd < 0) return {Errno("cannot open the folder " + plan.writes_in.string())};
  for (const auto& stale : RemoveStaleTemporaries(where.fd, name)) {
    std::fprintf(stderr, "medium: removed %s, left by an interrupted run\n",
                 (plan.writes_in / stale).c_str());
  }
  Temporary temporary(where.fd, name, Temporary::Kind::kFolder);
  if (!temporary.error().empty()) return {"cannot write " + shown + ": " + temporary.error()};

  std::uint64_t total = 0;
  for (const auto& item : content.items) total += item.size;
  std::vector<std::string> hexes;
  Item list;
  {
    Progress copying("Copying to the folder", total);
    const std::string failed = WriteTree(
        content, temporary.fd(), [&](std::uint64_t done, std::uint64_t) { copying.Update(done); }, hexes);
    if (!failed.empty()) return {"copying to " + shown + " failed:", failed};
    // The list, from the hashes taken as the files were copied.
    list.path = kChecksumList;
    list.contents = ListText(content, hexes);
    list.size = list.contents.size();
    Fd file(
        ::openat(temporary.fd(), kChecksumList, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    const timespec times[2] = {{content.date, 0}, {content.date, 0}};
    if (file.fd < 0 || !WriteAll(file.fd, list.contents.data(), list.contents.size()))
      return {Errno(std::string("cannot write ") + kChecksumList + " on " + shown)};
    ::fchmod(file.fd, 0644);
    ::futimens(file.fd, times);
    ::futimens(temporary.fd(), times);
    if (::syncfs(temporary.fd()) != 0) return {Errno("copying to " + shown + " failed: cannot sync")};
    copying.Finish();
  }
  {
    // Read back past the page cache, each file's hash against the one taken
    // as it was copied: the sources are not read again.
    Progress checking("Checking the folder", total);
    const ProgressFn report = [&](std::uint64_t done, std::uint64_t) { checking.Update(done); };
    auto damaged = VerifyFolder(content, temporary.fd(), report, "", &hexes);
    auto ours = NewBuffer();
    auto theirs = NewBuffer();
    std::uint64_t done = 0;
    const std::string list_hex = HexOf(list.contents);
    const std::string problem =
        CompareFile(list, &list_hex, temporary.fd(), ours.get(), theirs.get(), done, [](auto, auto) {});
    if (!problem.empty()) damaged.push_back({kChecksumList, problem});
    if (!damaged.empty()) {
      std::vector<std::string> lines = {
          "the folder written for " + shown +
          " does not read back as written (a damaged or fake-capacity device?):"};
      for (const auto& damage : damaged) lines.push_back("  " + damage.path + ": " + damage.reason);
      return lines;
    }
    checking.Finish();
  }
  ::fchmod(temporary.fd(), 0755);

  if (plan.mode == FolderMode::kNew) {
    SignalsHeld held;
    const std::string failed = PlaceFile(where.fd, temporary.name(), name, false);
    if (!failed.empty()) return {"cannot put " + shown + " in place: " + failed};
    temporary.Keep();
  } else if (plan.mode == FolderMode::kReplace) {
    {
      SignalsHeld held;
      const std::string failed = Exchange(where.fd, temporary.name(), name);
      if (!failed.empty()) {
        return {"cannot put " + shown + " in place at once (" + failed +
                "); remove it first, then run again"};
      }
    }
    // The temporary name now holds the earlier folder.
    const std::string failed = temporary.Remove();
    if (!failed.empty()) {
      return {"the new medium is in " + shown + ", but the earlier one could not be removed: " + failed,
              "what is left of it is in " + (plan.writes_in / temporary.name()).string()};
    }
  } else {
    // A mount point: swap the top entries in, then remove the earlier ones,
    // now in the temporary folder.
    std::set<std::string> tops;
    for (const auto& item : content.items) tops.insert(TopName(item.path));
    tops.insert(kChecksumList);
    SignalsHeld held;
    for (const auto& top : tops) {
      struct stat s {};
      if (::fstatat(where.fd, top.c_str(), &s, AT_SYMLINK_NOFOLLOW) == 0) {
        if (::renameat2(temporary.fd(), top.c_str(), where.fd, top.c_str(), RENAME_EXCHANGE) != 0) {
          // Without RENAME_EXCHANGE: the earlier entry aside first, under a
          // name no medium can hold (';'), then the new one in.
          const std::string aside = top + ";earlier";
          if (::renameat(where.fd, top.c_str(), temporary.fd(), aside.c_str()) != 0 ||
              ::renameat(temporary.fd(), top.c_str(), where.fd, top.c_str()) != 0) {
            return SwapFailed(temporary, top, shown);
          }
        }
      } else if (::renameat2(temporary.fd(), top.c_str(), where.fd, top.c_str(), RENAME_NOREPLACE) != 0) {
        return SwapFailed(temporary, top, shown);
      }
    }
    // What else the earlier medium held goes too (nothing but its files
    // was found there).
    for (const auto& other : ListFolder(where.fd)) {
      if (tops.count(other) != 0 || IsFileSystemOwn(other) || IsTemporaryName(name, other)) continue;
      if (::renameat2(where.fd, other.c_str(), temporary.fd(), other.c_str(), RENAME_NOREPLACE) != 0) {
        const std::string error = Errno("cannot move " + other + " of the earlier medium out of " + shown);
        temporary.Keep();
        return {error, "the new medium is in place with " + other +
                           " beside it; the rest of the earlier one is in " + shown + "/" + temporary.name() +
                           ", which the next run removes"};
      }
    }
    if (::syncfs(where.fd) != 0) return {Errno("cannot sync " + shown)};
    const std::string failed = temporary.Remove();
    if (!failed.empty()) {
      return {"the new medium is in " + shown + ", but the earlier one could not be removed: " + failed,
              "what is left of it is in " + shown + "/" + temporary.name()};
    }
  }
  if (::syncfs(where.fd) != 0) return {Errno("cannot sync " + shown)};
  return {};
}

}  // namespace medium
