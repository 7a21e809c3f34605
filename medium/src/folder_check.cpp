#include "medium/src/folder_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "medium/src/checksum_list.h"
#include "medium/src/folder.h"
#include "medium/src/hash_files.h"
#include "medium/src/io.h"
#include "medium/src/mounts.h"
#include "medium/src/place.h"
#include "medium/src/uncached.h"

namespace medium {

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
      struct stat s = {};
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
  struct stat s = {};
  if (file.fd < 0 || ::fstat(file.fd, &s) != 0 || !S_ISREG(s.st_mode)) return false;
  char chunk[65536];
  ssize_t n = 0;
  while ((n = ::read(file.fd, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) text.append(chunk, static_cast<std::size_t>(n));
  }
  return n == 0;
}

// Why a listed file is not as listed, after HashFiles; "" when it is.
std::string Problem(const FileToHash& file, const std::string& hex) {
  if (file.open_error == ENOENT) return "missing";
  if (file.open_error == ELOOP || file.open_error == EXDEV)
    return "is reached through a link or a mount point";
  if (file.open_error != 0) return std::string("cannot be read: ") + std::strerror(file.open_error);
  if (!file.problem.empty()) return file.problem;
  return file.hex == hex ? "" : "checksum does not match";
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
  std::vector<FileToHash> read;
  std::vector<const ChecksumList::File*> listed;
  for (const auto& file : list.files) {
    if (!only.empty() && file.path != only) continue;
    read.emplace_back(file.path);
    listed.push_back(&file);
  }
  HashFiles(dir, read, progress);
  for (std::size_t i = 0; i < read.size(); ++i) {
    const std::string problem = Problem(read[i], listed[i]->hex);
    if (!problem.empty()) damaged.push_back({read[i].path, problem});
  }
  if (!only.empty()) {
    if (read.empty())
      damaged.push_back({only, std::string("is not in ") + kChecksumList + ", so it cannot be checked"});
    return damaged;
  }
  for (const auto& problem : list.problems) damaged.push_back({kChecksumList, problem});
  std::set<std::string> files = {kChecksumList};
  for (const auto& file : list.files) files.insert(file.path);
  // Every medium has them; when there, unlisted, they are told below.
  for (const char* own : {"autorun.inf", "instalar.exe"}) {
    struct stat s = {};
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
