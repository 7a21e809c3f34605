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
#include <thread>

#include "medium/src/folder_check.h"
#include "medium/src/format.h"
#include "medium/src/hash_files.h"
#include "medium/src/io.h"
#include "medium/src/mounts.h"
#include "medium/src/place.h"
#include "medium/src/progress.h"
#include "medium/src/relay.h"
#include "medium/src/signals.h"
#include "medium/src/source.h"

namespace medium {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kFatLimit = 4ull << 30;
constexpr long kMsdosMagic = 0x4d44;

std::string TopName(const std::string& path) { return path.substr(0, path.find('/')); }

}  // namespace

bool IsFileSystemOwn(const std::string& name) {
  return name == "lost+found" || name == "System Volume Information";
}

FolderPlan PlanFolder(const fs::path& target, const std::string& shown, bool force) {
  FolderPlan plan;
  struct stat s = {};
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
  struct statfs s = {};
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

// The copy runs on three threads: this one reads the sources, one writes
// what it read, one hashes it. Each is free to go at its own speed, a few
// chunks ahead of the slowest.
class Copier {
 public:
  // Each file written whole is handed to `read_back`.
  Copier(const Content& content, int root, std::vector<std::string>& hexes, ReadBack& read_back)
      : content_(content),
        root_(root),
        hexes_(hexes),
        read_back_(read_back),
        times_{{content.date, 0}, {content.date, 0}} {}

  // Writes every item into the empty folder `root`, each file's hash into
  // `hexes` (by item index). "" or what failed.
  std::string Run(const ProgressFn& progress) {
    if (!relay_.ok()) return "out of memory";
    hexes_.assign(content_.items.size(), "");
    std::thread writer([this] { WriteAll(); });
    std::thread hasher([this] { HashAll(); });
    std::string error = ReadAll(progress);
    relay_.End();
    writer.join();
    hasher.join();
    if (error.empty()) error = write_error_;
    if (!error.empty()) return error;
    // Folders last, deepest first: writing into one changes its date.
    for (auto item = content_.items.rbegin(); item != content_.items.rend(); ++item) {
      if (item->directory) ::utimensat(root_, item->path.c_str(), times_, AT_SYMLINK_NOFOLLOW);
    }
    ::futimens(root_, times_);
    return "";
  }

 private:
  std::string ReadAll(const ProgressFn& progress) {
    for (std::size_t i = 0; i < content_.items.size(); ++i) {
      const Item& item = content_.items[i];
      if (item.directory) {
        if (::mkdirat(root_, item.path.c_str(), 0755) != 0)
          return Errno("cannot make the folder " + item.path);
        continue;
      }
      const int to =
          ::openat(root_, item.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (to < 0) return Errno("cannot make " + item.path);
      const std::string error = item.source.empty() ? ReadHeld(i, to) : ReadSource(i, to, progress);
      if (!error.empty()) return error;
      if (relay_.stopped()) return write_error_;
    }
    return "";
  }

  // A chunk of file `i` going to `to`; the writer closes `to` after the
  // file's last. nullptr (and `to` closed) when the writer has stopped.
  Chunk* Next(std::size_t i, int to, std::uint64_t offset) {
    Chunk* chunk = relay_.Empty();
    if (chunk == nullptr) {
      ::close(to);
      return nullptr;
    }
    chunk->item = i;
    chunk->fd = to;
    chunk->offset = offset;
    return chunk;
  }

  // A file the builder made itself.
  std::string ReadHeld(std::size_t i, int to) {
    const std::string& bytes = content_.items[i].contents;
    std::size_t offset = 0;
    do {
      Chunk* chunk = Next(i, to, offset);
      if (chunk == nullptr) return write_error_;
      chunk->size = std::min(kChunk, bytes.size() - offset);
      std::memcpy(chunk->data, bytes.data() + offset, chunk->size);
      offset += chunk->size;
      chunk->last = offset == bytes.size();
      relay_.Pass();
    } while (offset < bytes.size());
    return "";
  }

  // A source, its holes kept as holes (a sparse file is not blown up) and
  // hashed as the zeros they read as.
  std::string ReadSource(std::size_t i, int to, const ProgressFn& progress) {
    const Item& item = content_.items[i];
    std::string error;
    Fd from(OpenSource(item, error));
    if (from.fd < 0) {
      ::close(to);
      return item.source.string() + " (" + item.path + ") " + error;
    }
    ::posix_fadvise(from.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    const auto end = static_cast<off_t>(item.size);
    off_t position = 0;
    do {
      Chunk* chunk = Next(i, to, static_cast<std::uint64_t>(position));
      if (chunk == nullptr) return write_error_;
      off_t data = ::lseek(from.fd, position, SEEK_DATA);
      if (data < 0) data = errno == ENXIO ? end : position;
      if (data > position) {
        chunk->hole = true;
        chunk->size = static_cast<std::size_t>(std::min<off_t>(data - position, static_cast<off_t>(kChunk)));
      } else if (position < end) {
        off_t hole = ::lseek(from.fd, position, SEEK_HOLE);
        if (hole <= position || hole > end) hole = end;
        const auto want =
            static_cast<std::size_t>(std::min<off_t>(hole - position, static_cast<off_t>(kChunk)));
        const ssize_t n = ReadFull(from.fd, chunk->data, want, position);
        if (n < 0 || static_cast<std::size_t>(n) < want) {
          error = n < 0 ? std::string("could not be read: ") + std::strerror(errno)
                        : "became shorter while the medium was made";
        }
        chunk->size = n < 0 ? 0 : static_cast<std::size_t>(n);
      }
      position += static_cast<off_t>(chunk->size);
      done_ += chunk->size;
      // The end as it was listed must be the end of the file.
      if (error.empty() && position >= end) error = SourceChanged(from.fd, item);
      chunk->error = error.empty() ? 0 : EIO;
      chunk->last = !error.empty() || position >= end;
      relay_.Pass();
      progress(done_, 0);
    } while (error.empty() && position < end);
    if (!error.empty()) return item.source.string() + " (" + item.path + ") " + error;
    return "";
  }

  static ssize_t ReadFull(int fd, char* data, std::size_t size, off_t at) {
    std::size_t got = 0;
    while (got < size) {
      const ssize_t n = ::pread(fd, data + got, size - got, at + static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return -1;
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
  }

  void WriteAll() {
    while (const Chunk* chunk = relay_.Next(0)) {
      const bool written = write_error_.empty() && chunk->error == 0 && Write(*chunk);
      if (!chunk->last) continue;
      if (written) {
        read_back_.Add(chunk->item, content_.items[chunk->item].path, chunk->fd);
      } else {
        ::close(chunk->fd);
      }
    }
  }

  // False (the relay stopped) when it fails.
  bool Write(const Chunk& chunk) {
    const Item& item = content_.items[chunk.item];
    bool ok = true;
    for (std::size_t put = 0; ok && !chunk.hole && put < chunk.size;) {
      const ssize_t n =
          ::pwrite(chunk.fd, chunk.data + put, chunk.size - put, static_cast<off_t>(chunk.offset + put));
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) errno = EIO;
      ok = n > 0;
      if (ok) put += static_cast<std::size_t>(n);
    }
    if (ok && chunk.last) ok = ::ftruncate(chunk.fd, static_cast<off_t>(chunk.offset + chunk.size)) == 0;
    if (!ok) {
      write_error_ = Errno("cannot copy " + (item.source.empty() ? item.path : item.source.string()) +
                           " to " + item.path);
      relay_.Stop();
      return false;
    }
    if (chunk.last) {
      // Fixed, whatever the umask; a stick's FAT keeps neither.
      ::fchmod(chunk.fd, item.executable ? 0755 : 0644);
      ::futimens(chunk.fd, times_);
    }
    return true;
  }

  void HashAll() {
    static const std::string zeros(kChunk, '\0');
    std::unique_ptr<FileSum> sum;
    while (const Chunk* chunk = relay_.Next(1)) {
      if (!sum) sum = std::make_unique<FileSum>();
      sum->Add(chunk->hole ? zeros.data() : chunk->data, chunk->size);
      if (chunk->last) {
        if (chunk->error == 0) hexes_[chunk->item] = sum->Hex();
        sum.reset();
      }
    }
  }

  const Content& content_;
  const int root_;
  std::vector<std::string>& hexes_;
  ReadBack& read_back_;
  const timespec times_[2];
  Relay relay_{2};
  std::uint64_t done_ = 0;
  // Set by the writer before it stops the relay; read after.
  std::string write_error_;
};

// Why a file read back is not what it should be, after HashFiles; "" when
// it is. `expected` is its hash; `by_source` says it was taken from the
// source now rather than when the file was written.
std::string Problem(const FileToHash& file, std::uint64_t size, const std::string& expected, bool by_source) {
  if (file.open_error == ENOENT) return "missing";
  if (file.open_error != 0) return std::string("cannot be read: ") + std::strerror(file.open_error);
  if (!file.problem.empty()) return file.problem;
  if (file.size != size) return "has another size than its source";
  if (file.hex == expected) return "";
  return by_source ? "differs from its source" : "does not read back as it was written";
}

// A source's hash, read now. "" and `error` set when it cannot be read.
std::string SourceHex(const Item& item, std::string& error) {
  if (item.source.empty()) return HexOf(item.contents);
  Fd from(OpenSource(item, error));
  if (from.fd < 0) return "";
  auto buffer = NewAligned(kChunk);
  FileSum sum;
  std::uint64_t left = item.size;
  while (left > 0) {
    const ssize_t n =
        ::read(from.fd, buffer.get(), static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = "changed while it was read";
      return "";
    }
    sum.Add(buffer.get(), static_cast<std::size_t>(n));
    left -= static_cast<std::uint64_t>(n);
  }
  error = SourceChanged(from.fd, item);
  return error.empty() ? sum.Hex() : "";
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
                                 const std::string& only_present, const std::vector<std::string>* hexes,
                                 const Item* also, const std::string* also_hex,
                                 const std::vector<FileToHash>* read_back) {
  std::vector<Damage> damaged;
  std::vector<FileToHash> read;
  std::vector<const Item*> items;
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < content.items.size(); ++i) {
    const Item& item = content.items[i];
    struct stat s = {};
    if (item.directory || item.path == only_present) {
      if (::fstatat(dir, item.path.c_str(), &s, AT_SYMLINK_NOFOLLOW) != 0) {
        damaged.push_back({item.path, "missing"});
      } else if (S_ISDIR(s.st_mode) != item.directory) {
        damaged.push_back({item.path, item.directory ? "is not a folder" : "is not a file"});
      }
      continue;
    }
    std::string hex;
    if (hexes != nullptr) {
      hex = (*hexes)[i];
    } else {
      std::string error;
      hex = SourceHex(item, error);
      if (!error.empty()) {
        damaged.push_back({item.path, "its source " + item.source.string() + " " + error});
        continue;
      }
    }
    // Read back already, as it was written; or now.
    const bool was_read = read_back != nullptr && !(*read_back)[i].path.empty();
    read.push_back(was_read ? (*read_back)[i] : FileToHash(item.path));
    items.push_back(&item);
    expected.push_back(std::move(hex));
  }
  if (also != nullptr) {
    read.emplace_back(also->path);
    items.push_back(also);
    expected.push_back(*also_hex);
  }
  std::vector<FileToHash> now;
  std::vector<std::size_t> now_at;
  for (std::size_t i = 0; i < read.size(); ++i) {
    if (!read[i].hex.empty() || read[i].open_error != 0 || !read[i].problem.empty()) continue;
    now.push_back(read[i]);
    now_at.push_back(i);
  }
  HashFiles(dir, now, progress);
  for (std::size_t k = 0; k < now.size(); ++k) read[now_at[k]] = std::move(now[k]);
  for (std::size_t i = 0; i < read.size(); ++i) {
    const Item& item = *items[i];
    const std::uint64_t size = item.source.empty() ? item.contents.size() : item.size;
    const std::string problem = Problem(read[i], size, expected[i], hexes == nullptr && items[i] != also);
    if (!problem.empty()) damaged.push_back({item.path, problem});
  }
  std::sort(damaged.begin(), damaged.end(), [](const Damage& a, const Damage& b) { return a.path < b.path; });
  return damaged;
}

namespace {

class FolderResult : public Result {
 public:
  FolderResult(const Content& content, const fs::path& target, const std::string& shown,
               const FolderPlan& plan)
      : content_(content),
        target_(target),
        shown_(shown),
        plan_(plan),
        name_(target.filename().empty() ? "medium" : target.filename().string()) {}

  std::vector<std::string> Write() override {
    where_ = std::make_unique<Fd>(::open(plan_.writes_in.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (where_->fd < 0) return {Errno("cannot open the folder " + plan_.writes_in.string())};
    for (const auto& stale : RemoveStaleTemporaries(where_->fd, name_)) {
      std::fprintf(stderr, "medium: removed %s, left by an interrupted run\n",
                   (plan_.writes_in / stale).c_str());
    }
    temporary_ = std::make_unique<Temporary>(where_->fd, name_, Temporary::Kind::kFolder);
    if (!temporary_->error().empty()) return {"cannot write " + shown_ + ": " + temporary_->error()};
    for (const auto& item : content_.items) total_ += item.size;
    Progress copying("Copying to the folder", total_);
    // Each file read back as soon as it is written, while the next are.
    read_back_ = std::make_unique<ReadBack>(temporary_->fd(), content_.items.size());
    Copier copier(content_, temporary_->fd(), hexes_, *read_back_);
    const std::string failed = copier.Run([&](std::uint64_t done, std::uint64_t) { copying.Update(done); });
    if (!failed.empty()) return {"copying to " + shown_ + " failed:", failed};
    // The list, from the hashes taken as the files were copied.
    list_.path = kChecksumList;
    list_.contents = ListText(content_, hexes_);
    list_.size = list_.contents.size();
    Fd file(::openat(temporary_->fd(), kChecksumList, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     0644));
    const timespec times[2] = {{content_.date, 0}, {content_.date, 0}};
    if (file.fd < 0 || !WriteAll(file.fd, list_.contents.data(), list_.contents.size()))
      return {Errno(std::string("cannot write ") + kChecksumList + " on " + shown_)};
    ::fchmod(file.fd, 0644);
    ::futimens(file.fd, times);
    ::futimens(temporary_->fd(), times);
    read_back_->Finish();
    if (::syncfs(temporary_->fd()) != 0) return {Errno("copying to " + shown_ + " failed: cannot sync")};
    copying.Finish();
    return {};
  }

  // Each file, read back past the page cache as it was written, by its hash
  // against the one taken as it was copied (the sources are not read
  // again); the list read back now; every folder there.
  std::vector<std::string> Check() override {
    Progress checking("Checking the folder", total_);
    const ProgressFn report = [&](std::uint64_t done, std::uint64_t) { checking.Update(done); };
    const std::string list_hex = HexOf(list_.contents);
    const auto damaged = VerifyFolder(content_, temporary_->fd(), report, "", &hexes_, &list_, &list_hex,
                                      &read_back_->files());
    if (!damaged.empty()) {
      std::vector<std::string> lines = {
          "the folder written for " + shown_ +
          " does not read back as written (a damaged or fake-capacity device?):"};
      for (const auto& damage : damaged) lines.push_back("  " + damage.path + ": " + damage.reason);
      return lines;
    }
    checking.Finish();
    ::fchmod(temporary_->fd(), 0755);
    return {};
  }

  std::vector<std::string> Place() override {
    const int where = where_->fd;
    Temporary& temporary = *temporary_;
    const std::string& name = name_;
    const std::string& shown = shown_;
    const FolderPlan& plan = plan_;
    if (plan.mode == FolderMode::kNew) {
      SignalsHeld held;
      const std::string failed = PlaceFile(where, temporary.name(), name, false);
      if (!failed.empty()) return {"cannot put " + shown + " in place: " + failed};
      temporary.Keep();
    } else if (plan.mode == FolderMode::kReplace) {
      {
        SignalsHeld held;
        const std::string failed = Exchange(where, temporary.name(), name);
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
      for (const auto& item : content_.items) tops.insert(TopName(item.path));
      tops.insert(kChecksumList);
      SignalsHeld held;
      for (const auto& top : tops) {
        struct stat s = {};
        if (::fstatat(where, top.c_str(), &s, AT_SYMLINK_NOFOLLOW) == 0) {
          if (::renameat2(temporary.fd(), top.c_str(), where, top.c_str(), RENAME_EXCHANGE) != 0) {
            // Without RENAME_EXCHANGE: the earlier entry aside first, under a
            // name no medium can hold (';'), then the new one in.
            const std::string aside = top + ";earlier";
            if (::renameat(where, top.c_str(), temporary.fd(), aside.c_str()) != 0 ||
                ::renameat(temporary.fd(), top.c_str(), where, top.c_str()) != 0) {
              return SwapFailed(temporary, top, shown);
            }
          }
        } else if (::renameat2(temporary.fd(), top.c_str(), where, top.c_str(), RENAME_NOREPLACE) != 0) {
          return SwapFailed(temporary, top, shown);
        }
      }
      // What else the earlier medium held goes too (nothing but its files
      // was found there).
      for (const auto& other : ListFolder(where)) {
        if (tops.count(other) != 0 || IsFileSystemOwn(other) || IsTemporaryName(name, other)) continue;
        if (::renameat2(where, other.c_str(), temporary.fd(), other.c_str(), RENAME_NOREPLACE) != 0) {
          const std::string error = Errno("cannot move " + other + " of the earlier medium out of " + shown);
          temporary.Keep();
          return {error, "the new medium is in place with " + other +
                             " beside it; the rest of the earlier one is in " + shown + "/" +
                             temporary.name() + ", which the next run removes"};
        }
      }
      if (::syncfs(where) != 0) return {Errno("cannot sync " + shown)};
      const std::string failed = temporary.Remove();
      if (!failed.empty()) {
        return {"the new medium is in " + shown + ", but the earlier one could not be removed: " + failed,
                "what is left of it is in " + shown + "/" + temporary.name()};
      }
    }
    if (::syncfs(where) != 0) return {Errno("cannot sync " + shown)};
    return {};
  }

  std::vector<std::string> Summary() const override {
    return {"Folder: " + shown_ + ", " + HumanSize(total_) + " (" + std::to_string(total_) + " bytes)"};
  }

 private:
  const Content& content_;
  const fs::path target_;
  const std::string shown_;
  const FolderPlan plan_;
  const std::string name_;
  std::unique_ptr<Fd> where_;
  std::unique_ptr<Temporary> temporary_;
  std::unique_ptr<ReadBack> read_back_;
  std::uint64_t total_ = 0;
  std::vector<std::string> hexes_;
  Item list_;
};

}  // namespace

std::unique_ptr<Result> NewFolderResult(const Content& content, const fs::path& target,
                                        const std::string& shown, const FolderPlan& plan) {
  return std::make_unique<FolderResult>(content, target, shown, plan);
}

std::vector<std::string> WriteFolder(const Content& content, const fs::path& target, const std::string& shown,
                                     const FolderPlan& plan) {
  return Make(*NewFolderResult(content, target, shown, plan));
}

}  // namespace medium
