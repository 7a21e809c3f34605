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
#include "medium/src/folder_place.h"
#include "medium/src/format.h"
#include "medium/src/hash_files.h"
#include "medium/src/io.h"
#include "medium/src/mounts.h"
#include "medium/src/names.h"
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
  return std::find(std::begin(kFileSystemOwnNames), std::end(kFileSystemOwnNames), name) !=
         std::end(kFileSystemOwnNames);
}

namespace {

// Why the folder `dir` may not be replaced, or "": it must be empty, or
// with --force hold an earlier medium as it was written.
std::string Refusal(int dir, const std::string& shown, bool mount_point, bool force, bool discard_changes) {
  bool empty = true;
  for (const auto& entry : ListFolder(dir)) {
    // A name like one of our temporaries counts: those are never made
    // inside the folder they replace.
    if (!(mount_point && IsFileSystemOwn(entry))) empty = false;
  }
  if (empty) return "";
  if (!force) return shown + " already exists; use --force to replace it";
  const auto foreign = NotOfAMedium(dir, mount_point, discard_changes);
  if (foreign.empty()) return "";
  std::string error = shown +
                      " holds more than an earlier medium as it was written; --force replaces only a medium "
                      "made by this command, and these are not of it:";
  bool changed = false;
  for (const auto& line : foreign) {
    error += "\n  " + line;
    changed = changed || line.ends_with(kChangedSinceWritten);
  }
  error += "\nmove them away, or empty " + shown + " yourself if it is to be cleared";
  if (changed) error += "; to replace the changed files anyway, add --discard-changes";
  return error;
}

}  // namespace

FolderPlan PlanFolder(const fs::path& target, const std::string& shown, bool force, bool discard_changes) {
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
  Fd dir(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.fd < 0) {
    plan.error = "the folder " + shown + " cannot be read: " + std::strerror(errno);
    return plan;
  }
  // Seen before it is judged: what changes after is found when acting.
  plan.seen = Look(dir.fd, mount_point ? IsFileSystemOwn : nullptr);
  plan.error = Refusal(dir.fd, shown, mount_point, force, discard_changes);
  if (!plan.error.empty()) return plan;
  plan.mode = mount_point ? FolderMode::kInto : FolderMode::kReplace;
  plan.writes_in = mount_point ? target : target.parent_path();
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
      // Closed at once: however many files there are, a few are open.
      ::close(chunk->fd);
      if (written) read_back_.Add(chunk->item, content_.items[chunk->item].path);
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
    const Against against = hexes == nullptr && items[i] != also ? Against::kSource : Against::kWritten;
    const std::string problem = FileProblem(read[i], expected[i], against, static_cast<std::int64_t>(size));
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
    // Beside the folder; inside a stick's root, a name like ours was judged
    // as the user's by the plan, and is left alone.
    if (plan_.mode != FolderMode::kInto) {
      for (const auto& stale : RemoveStaleTemporaries(where_->fd, name_)) {
        std::fprintf(stderr, "medium: removed %s, left by an interrupted run\n",
                     (plan_.writes_in / stale).c_str());
      }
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
    const Placing placing{where_->fd, *temporary_, name_, shown_, plan_};
    std::vector<std::string> failed;
    if (plan_.mode == FolderMode::kNew) {
      failed = PlaceNew(placing);
    } else if (plan_.mode == FolderMode::kReplace) {
      failed = PlaceReplace(placing);
    } else {
      std::set<std::string> tops = {kChecksumList};
      for (const auto& item : content_.items) tops.insert(TopName(item.path));
      failed = PlaceInto(placing, tops);
    }
    if (!failed.empty()) return failed;
    if (::syncfs(where_->fd) != 0) return {Errno("cannot sync " + shown_)};
    return {};
  }

  std::vector<std::string> Summary() const override {
    return {"Folder: " + shown_ + ", " + HumanSize(total_) + " (" + std::to_string(total_) + " bytes)"};
  }

  Facts Written() const override { return {"folder", shown_, total_, "", list_.contents}; }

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
