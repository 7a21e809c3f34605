#include "medium/src/folder_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "medium/src/checksum_list.h"
#include "medium/src/folder.h"
#include "medium/src/folder_io.h"
#include "medium/src/mounts.h"
#include "medium/src/place.h"

namespace medium {

using namespace folder_io;

namespace {

constexpr char kUnlisted[] = "is on the medium but not in its checksum list";

// The folders that hold each path, and the paths themselves.
std::set<std::string> WithParents(const std::set<std::string>& paths) {
  std::set<std::string> all;
  for (const auto& path : paths) {
    all.insert(path);
    for (auto slash = path.rfind('/'); slash != std::string::npos && slash > 0;
         slash = path.rfind('/', slash - 1))
      all.insert(path.substr(0, slash));
  }
  return all;
}

struct Walk {
  const std::set<std::string>& files;
  const std::set<std::string>& folders;
  std::vector<Damage>& found;

  void Folder(int dir, const std::string& prefix) {
    for (const auto& name : ListFolder(dir)) {
      const std::string path = prefix.empty() ? name : prefix + "/" + name;
      struct stat s {};
      if (::fstatat(dir, name.c_str(), &s, AT_SYMLINK_NOFOLLOW) != 0) {
        found.push_back({path, std::string("cannot be looked at: ") + std::strerror(errno)});
        continue;
      }
      if (S_ISREG(s.st_mode)) {
        if (files.count(path) == 0) found.push_back({path, kUnlisted});
        continue;
      }
      if (!S_ISDIR(s.st_mode)) {
        found.push_back({path, files.count(path) != 0 ? "is not a file" : "is neither a file nor a folder"});
        continue;
      }
      if (folders.count(path) == 0) {
        found.push_back({path + "/", kUnlisted});
        continue;
      }
      const int inner = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (inner < 0) {
        found.push_back({path + "/", std::string("cannot be read: ") + std::strerror(errno)});
      } else if (IsMountRoot(inner)) {
        found.push_back({path + "/", "is a mount point"});
      } else {
        Folder(inner, path);
      }
      if (inner >= 0) ::close(inner);
    }
  }
};

void SortByPath(std::vector<Damage>& damaged) {
  std::sort(damaged.begin(), damaged.end(), [](const Damage& a, const Damage& b) { return a.path < b.path; });
}

// The list at the top of `dir`; false when there is none to read.
bool ReadList(int dir, std::string& text) {
  Fd file(::openat(dir, kChecksumList, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat s {};
  if (file.fd < 0 || ::fstat(file.fd, &s) != 0 || !S_ISREG(s.st_mode)) return false;
  char chunk[65536];
  ssize_t n = 0;
  while ((n = ::read(file.fd, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) text.append(chunk, static_cast<std::size_t>(n));
  }
  return n == 0;
}

// "" when the file at `path` has the sum `hex`, else why not.
std::string CheckSum(int dir, const std::string& path, const std::string& hex, char* buffer,
                     std::uint64_t& done, const ProgressFn& progress) {
  const int fd = OpenUncached(dir, path);
  if (fd < 0) {
    if (errno == ENOENT) return "missing";
    if (errno == ELOOP || errno == EXDEV) return "is reached through a link or a mount point";
    return std::string("cannot be read: ") + std::strerror(errno);
  }
  Fd file(fd);
  struct stat s {};
  if (::fstat(fd, &s) != 0 || !S_ISREG(s.st_mode)) return "is not a file";
  FileSum sum;
  ssize_t got = 0;
  while ((got = ReadFull(fd, buffer, kChunk)) > 0) {
    sum.Add(buffer, static_cast<std::size_t>(got));
    done += static_cast<std::uint64_t>(got);
    progress(done, 0);
  }
  if (got < 0) return "cannot be read back";
  return sum.Hex() == hex ? "" : "checksum does not match";
}

}  // namespace

std::vector<Damage> Unexpected(int dir, const std::set<std::string>& files,
                               const std::set<std::string>& folders, const std::string& name,
                               bool mount_point) {
  std::set<std::string> all_folders = WithParents(folders);
  for (const auto& folder : WithParents(files)) {
    if (files.count(folder) == 0) all_folders.insert(folder);
  }
  std::vector<Damage> found;
  Walk walk{files, all_folders, found};
  walk.Folder(dir, "");
  std::erase_if(found, [&](const Damage& damage) {
    const std::string top = damage.path.substr(0, damage.path.find('/'));
    return damage.path.find('/') >= damage.path.size() - 1 &&
           (IsTemporaryName(name, top) || (mount_point && IsFileSystemOwn(top)));
  });
  SortByPath(found);
  return found;
}

std::vector<std::string> NotOfAMedium(int dir, const std::string& name, bool mount_point) {
  std::string text;
  std::set<std::string> files, folders;
  if (ReadList(dir, text)) {
    const ChecksumList list = ParseChecksumList(text);
    for (const auto& file : list.files) files.insert(file.path);
    folders.insert(list.folders.begin(), list.folders.end());
    // The list, and what autorun.inf names, belong to the medium too.
    for (const char* own : {kChecksumList, "autorun.inf", "instalar.exe"}) files.insert(own);
  }
  std::vector<std::string> lines;
  for (const auto& damage : Unexpected(dir, files, folders, name, mount_point)) lines.push_back(damage.path);
  return lines;
}

std::vector<Damage> CheckFolderSums(int dir, const ProgressFn& progress, std::string& error,
                                    const std::string& only) {
  std::vector<Damage> damaged;
  std::string text;
  if (!ReadList(dir, text)) {
    error = std::string("it holds no readable ") + kChecksumList +
            " (not a medium made by this command): give the setups it was made from with --setups DIR";
    return damaged;
  }
  const ChecksumList list = ParseChecksumList(text);
  auto buffer = NewBuffer();
  std::uint64_t done = 0;
  if (!only.empty()) {
    const auto found = std::find_if(list.files.begin(), list.files.end(),
                                    [&](const ChecksumList::File& file) { return file.path == only; });
    const std::string problem = found == list.files.end()
                                    ? std::string("is not in ") + kChecksumList + ", so it cannot be checked"
                                    : CheckSum(dir, only, found->hex, buffer.get(), done, progress);
    if (!problem.empty()) damaged.push_back({only, problem});
    return damaged;
  }
  for (const auto& problem : list.problems) damaged.push_back({kChecksumList, problem});
  std::set<std::string> files = {kChecksumList};
  for (const auto& file : list.files) {
    files.insert(file.path);
    const std::string problem = CheckSum(dir, file.path, file.hex, buffer.get(), done, progress);
    if (!problem.empty()) damaged.push_back({file.path, problem});
  }
  // Every medium has them; when there, unlisted, they are told below.
  for (const char* own : {"autorun.inf", "instalar.exe"}) {
    struct stat s {};
    if (files.count(own) == 0 && ::fstatat(dir, own, &s, AT_SYMLINK_NOFOLLOW) != 0)
      damaged.push_back({own, std::string("missing, and not in ") + kChecksumList});
  }
  for (const auto& folder : list.folders) {
    const int fd = OpenBeneath(dir, folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
    } else {
      damaged.push_back({folder + "/", errno == ENOENT ? "missing (a folder)" : "is not a folder"});
    }
  }
  const std::set<std::string> folders(list.folders.begin(), list.folders.end());
  for (auto& extra : Unexpected(dir, files, folders, "", IsMountRoot(dir))) {
    // A file listed but not a file there is already told.
    if (extra.reason == "is not a file") continue;
    damaged.push_back(std::move(extra));
  }
  SortByPath(damaged);
  return damaged;
}

}  // namespace medium
