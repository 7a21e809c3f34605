#include "medium/src/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#define LIBISOFS_WITHOUT_LIBBURN yes
#include <libisofs/libisofs.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>

#include "medium/src/format.h"
#include "medium/src/place.h"
#include "medium/src/progress.h"
#include "medium/src/signals.h"

namespace medium {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunk = 8 << 20;
constexpr std::uint64_t kFatLimit = 4ull << 30;
constexpr long kMsdosMagic = 0x4d44;

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

struct AlignedFree {
  void operator()(char* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<char, AlignedFree>;
Buffer NewBuffer() { return Buffer(static_cast<char*>(std::aligned_alloc(4096, kChunk))); }

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads up to `size` bytes, fewer only at the end of the file.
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

// Copies `size` bytes; holes stay holes (a sparse file is not blown up).
bool CopyData(int from, int to, std::uint64_t size, std::uint64_t& done, const ProgressFn& progress,
              char* buffer) {
  off_t position = 0;
  const auto end = static_cast<off_t>(size);
  bool use_copy_range = true;
  while (position < end) {
    off_t data = ::lseek(from, position, SEEK_DATA);
    if (data < 0) data = errno == ENXIO ? end : position;
    off_t hole = data < end ? ::lseek(from, data, SEEK_HOLE) : end;
    if (hole < 0 || hole > end) hole = end;
    done += static_cast<std::uint64_t>(data - position);
    position = data;
    while (position < hole) {
      const auto want =
          static_cast<std::size_t>(std::min<off_t>(hole - position, static_cast<off_t>(kChunk)));
      ssize_t n = -1;
      if (use_copy_range) {
        off_t in = position;
        off_t out = position;
        n = ::copy_file_range(from, &in, to, &out, want, 0);
        if (n < 0 && errno != EINTR) use_copy_range = false;
        if (n == 0) return false;  // the source got shorter
      }
      if (!use_copy_range) {
        n = ::pread(from, buffer, want, position);
        if (n <= 0 || ::pwrite(to, buffer, static_cast<std::size_t>(n), position) != n) return false;
      }
      if (n < 0) continue;
      position += n;
      done += static_cast<std::uint64_t>(n);
      progress(done, 0);
    }
  }
  return ::ftruncate(to, end) == 0;
}

std::string TopName(const std::string& path) { return path.substr(0, path.find('/')); }

// MD5 as libisofs computes it for the image's own checksums.
class Md5 {
 public:
  Md5() { iso_md5_start(&context_); }
  ~Md5() {
    if (context_ != nullptr) {
      char ignored[16];
      iso_md5_end(&context_, ignored);
    }
  }
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;
  void Add(const char* data, std::size_t size) {
    iso_md5_compute(context_, const_cast<char*>(data), static_cast<int>(size));
  }
  std::string Hex() {
    char sum[16];
    iso_md5_end(&context_, sum);
    context_ = nullptr;
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (char c : sum) {
      const auto byte = static_cast<unsigned char>(c);
      hex += kDigits[byte >> 4];
      hex += kDigits[byte & 15];
    }
    return hex;
  }

 private:
  void* context_ = nullptr;
};

// A file of the medium opened to be read from the device, not the page
// cache: O_DIRECT where the file system has it, else its cached pages
// dropped first. -1 and errno on failure.
int OpenUncached(int dir, const std::string& path) {
  int fd = ::openat(dir, path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_DIRECT);
  if (fd < 0 && errno == EINVAL) {
    fd = ::openat(dir, path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      ::fdatasync(fd);
      ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    }
  }
  return fd;
}

}  // namespace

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
  struct stat parent {};
  const bool mount_point =
      target == target.parent_path() || (::stat(target.parent_path().c_str(), &parent) == 0 &&
                                         (parent.st_dev != s.st_dev || parent.st_ino == s.st_ino));
  bool empty = true;
  const std::string name = target.filename().empty() ? "medium" : target.filename().string();
  if (DIR* dir = ::opendir(target.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string entry_name = entry->d_name;
      if (entry_name == "." || entry_name == ".." || IsTemporaryName(name, entry_name)) continue;
      if (mount_point && IsFileSystemOwn(entry_name)) continue;
      empty = false;
    }
    ::closedir(dir);
  } else {
    plan.error = "the folder " + shown + " cannot be read: " + std::strerror(errno);
    return plan;
  }
  if (!empty && !force) {
    plan.error = shown + " already exists; use --force to replace it";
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

// Writes every item into the empty folder `root`.
std::string WriteTree(const Content& content, int root, const ProgressFn& progress) {
  auto buffer = NewBuffer();
  std::uint64_t done = 0;
  const timespec times[2] = {{content.date, 0}, {content.date, 0}};
  for (const auto& item : content.items) {
    if (item.directory) {
      if (::mkdirat(root, item.path.c_str(), 0755) != 0) return Errno("cannot make the folder " + item.path);
      continue;
    }
    Fd to(::openat(root, item.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (to.fd < 0) return Errno("cannot make " + item.path);
    if (item.source.empty()) {
      if (!WriteAll(to.fd, item.contents.data(), item.contents.size()))
        return Errno("cannot write " + item.path);
      done += item.contents.size();
    } else {
      Fd from(::open(item.source.c_str(), O_RDONLY | O_CLOEXEC));
      if (from.fd < 0) return Errno("cannot read " + item.source.string());
      struct stat s {};
      if (::fstat(from.fd, &s) != 0 || static_cast<std::uint64_t>(s.st_size) != item.size) {
        return item.source.string() + " changed while the medium was being made";
      }
      if (!CopyData(from.fd, to.fd, item.size, done, progress, buffer.get())) {
        return Errno("cannot copy " + item.source.string() + " to " + item.path);
      }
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

// Compares one file with what it should hold. Empty when equal.
std::string CompareFile(const Item& item, int dir, char* ours, char* theirs, std::uint64_t& done,
                        const ProgressFn& progress, Md5& md5) {
  const int fd = OpenUncached(dir, item.path);
  if (fd < 0) return errno == ENOENT ? "missing" : std::string("cannot be read: ") + std::strerror(errno);
  Fd file(fd);
  struct stat s {};
  if (::fstat(fd, &s) != 0 || !S_ISREG(s.st_mode)) return "is not a file";
  if (static_cast<std::uint64_t>(s.st_size) != item.size) return "has another size than its source";
  Fd source(item.source.empty() ? -1 : ::open(item.source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!item.source.empty() && source.fd < 0) return "its source " + item.source.string() + " cannot be read";
  std::uint64_t position = 0;
  while (position < item.size) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, item.size - position));
    // O_DIRECT reads whole blocks; the last one comes back short.
    const ssize_t got = ReadFull(fd, theirs, kChunk);
    if (got < static_cast<ssize_t>(want)) return "cannot be read back";
    if (source.fd >= 0) {
      if (ReadFull(source.fd, ours, want) != static_cast<ssize_t>(want)) return "its source changed";
    } else {
      std::memcpy(ours, item.contents.data() + position, want);
    }
    if (std::memcmp(ours, theirs, want) != 0) return "differs from its source";
    md5.Add(theirs, want);
    position += want;
    done += want;
    progress(done, 0);
  }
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
                                 const std::string& only_present, std::string* sums) {
  std::vector<Damage> damaged;
  auto ours = NewBuffer();
  auto theirs = NewBuffer();
  std::uint64_t done = 0;
  for (const auto& item : content.items) {
    struct stat s {};
    if (item.directory || item.path == only_present) {
      if (::fstatat(dir, item.path.c_str(), &s, AT_SYMLINK_NOFOLLOW) != 0) {
        damaged.push_back({item.path, "missing"});
      } else if (S_ISDIR(s.st_mode) != item.directory) {
        damaged.push_back({item.path, item.directory ? "is not a folder" : "is not a file"});
      }
      continue;
    }
    Md5 md5;
    const std::string problem = CompareFile(item, dir, ours.get(), theirs.get(), done, progress, md5);
    if (!problem.empty()) {
      damaged.push_back({item.path, problem});
    } else if (sums != nullptr) {
      *sums += md5.Hex() + "  " + item.path + "\n";
    }
  }
  return damaged;
}

std::vector<Damage> CheckFolderSums(int dir, const ProgressFn& progress, std::string& error) {
  std::vector<Damage> damaged;
  std::string list;
  {
    Fd file(::openat(dir, kChecksumList, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.fd < 0) {
      error = std::string("it holds no ") + kChecksumList +
              " (not a medium made by this command): give the setups it was made from with --setups DIR";
      return damaged;
    }
    char chunk[65536];
    for (ssize_t n; (n = ::read(file.fd, chunk, sizeof chunk)) > 0;)
      list.append(chunk, static_cast<std::size_t>(n));
  }
  auto buffer = NewBuffer();
  std::uint64_t done = 0;
  std::istringstream lines(list);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.size() < 35 || line.compare(32, 2, "  ") != 0) {
      damaged.push_back({kChecksumList, "has a line that is not \"MD5  PATH\""});
      continue;
    }
    const std::string expected = line.substr(0, 32);
    const std::string path = line.substr(34);
    const int fd = OpenUncached(dir, path);
    if (fd < 0) {
      damaged.push_back(
          {path, errno == ENOENT ? "missing" : std::string("cannot be read: ") + std::strerror(errno)});
      continue;
    }
    Fd file(fd);
    Md5 md5;
    ssize_t got = 0;
    while ((got = ReadFull(fd, buffer.get(), kChunk)) > 0) {
      md5.Add(buffer.get(), static_cast<std::size_t>(got));
      done += static_cast<std::uint64_t>(got);
      progress(done, 0);
    }
    if (got < 0) {
      damaged.push_back({path, "cannot be read back"});
    } else if (md5.Hex() != expected) {
      damaged.push_back({path, "checksum does not match"});
    }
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
  std::string sums;
  {
    Progress copying("Copying to the folder", total);
    const std::string failed =
        WriteTree(content, temporary.fd(), [&](std::uint64_t done, std::uint64_t) { copying.Update(done); });
    if (!failed.empty()) return {"copying to " + shown + " failed:", failed};
    if (::syncfs(temporary.fd()) != 0) return {Errno("copying to " + shown + " failed: cannot sync")};
    copying.Finish();
  }
  {
    Progress checking("Checking the folder", total);
    const auto damaged = VerifyFolder(
        content, temporary.fd(), [&](std::uint64_t done, std::uint64_t) { checking.Update(done); }, "",
        &sums);
    if (!damaged.empty()) {
      std::vector<std::string> lines = {
          "the folder written for " + shown +
          " does not read back as written (a damaged or fake-capacity device?):"};
      for (const auto& damage : damaged) lines.push_back("  " + damage.path + ": " + damage.reason);
      return lines;
    }
    checking.Finish();
  }
  {
    Fd list(
        ::openat(temporary.fd(), kChecksumList, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    const timespec times[2] = {{content.date, 0}, {content.date, 0}};
    if (list.fd < 0 || !WriteAll(list.fd, sums.data(), sums.size()) || ::fsync(list.fd) != 0) {
      return {Errno(std::string("cannot write ") + kChecksumList + " on " + shown)};
    }
    ::fchmod(list.fd, 0644);
    ::futimens(list.fd, times);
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
    temporary.Remove();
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
    // What else the earlier medium held goes too.
    for (const auto& other : ListFolder(where.fd)) {
      if (tops.count(other) != 0 || IsFileSystemOwn(other) || IsTemporaryName(name, other)) continue;
      ::renameat2(where.fd, other.c_str(), temporary.fd(), other.c_str(), RENAME_NOREPLACE);
    }
    ::syncfs(where.fd);
    temporary.Remove();
  }
  ::syncfs(where.fd);
  return {};
}

}  // namespace medium
