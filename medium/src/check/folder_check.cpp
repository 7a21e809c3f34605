#include "medium/src/check/folder_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "medium/src/content/checksum_list.h"
#include "medium/src/content/scan.h"
#include "medium/src/folder/folder.h"
#include "medium/src/folder/hash_files.h"
#include "medium/src/io/io.h"
#include "medium/src/io/mounts.h"
#include "medium/src/io/place.h"
#include "medium/src/io/progress.h"
#include "medium/src/io/uncached.h"

namespace medium {

namespace {

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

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

// Why the listed folder `folder` below `dir` could not be opened, by the
// error `error` of its open.
std::string FolderProblem(int dir, const std::string& folder, int error) {
  if (error == ENOENT) return "missing (a folder)";
  if (error == ENOTDIR) return "is not a folder";
  if (error == ELOOP) return "is a symbolic link, or is reached through one";
  if (error != EXDEV) return std::string("cannot be read: ") + std::strerror(error);
  // Another file system: the folder itself is its mount point when the
  // folder that holds it opens.
  const std::size_t slash = folder.rfind('/');
  const int parent = slash == std::string::npos
                         ? ::dup(dir)
                         : OpenBeneath(dir, folder.substr(0, slash), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return "is reached through a mount point";
  ::close(parent);
  return "is a mount point";
}

void SortByPath(std::vector<Damage>& damaged) {
  // Stable: a list's reasons keep the order of its lines.
  std::stable_sort(damaged.begin(), damaged.end(),
                   [](const Damage& a, const Damage& b) { return a.path < b.path; });
}

// The list at the top of `dir`; false when there is none to read.
bool ReadList(int dir, std::string& text) {
  return ReadChecksumFile(dir, kChecksumList, O_NOFOLLOW, text).empty();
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

namespace {

// Why `list` is not one this command wrote, or "": it names the launcher
// and autorun.inf, and every folder of a file it names, in the medium's
// order, with no line this command could not have written. A
// list put there by hand (sha256sum * > instalar.sha256) makes nothing
// there part of a medium.
std::string NotOurList(const ChecksumList& list) {
  if (!list.problems.empty()) return list.problems.front();
  std::set<std::string> files, folders(list.folders.begin(), list.folders.end());
  for (const auto& file : list.files) files.insert(file.path);
  for (const char* own : {"instalar.exe", "autorun.inf"}) {
    if (files.count(own) == 0) return std::string("it does not name ") + own;
  }
  for (const auto& folder : WithParents(files)) {
    if (files.count(folder) == 0 && folders.count(folder) == 0)
      return "it does not name the folder " + folder;
  }
  std::vector<std::string> order;
  for (const auto& folder : list.folders) order.push_back(folder);
  for (const auto& file : list.files) order.push_back(file.path);
  std::sort(order.begin(), order.end(), PathBefore);
  std::vector<std::string> written;
  for (const auto& file : list.files) written.push_back(file.path);
  std::vector<std::string> files_in_order;
  for (const auto& path : order) {
    if (files.count(path) != 0) files_in_order.push_back(path);
  }
  if (files_in_order != written) return "its files are not in the order this command writes them";
  return "";
}

// The files `list` names that are there but no longer hold what it says,
// each "PATH: why"; read past the page cache.
std::vector<std::string> Changed(int dir, const ChecksumList& list) {
  std::vector<FileToHash> read;
  std::vector<const ChecksumList::File*> listed;
  for (const auto& file : list.files) {
    struct stat s = {};
    if (::fstatat(dir, file.path.c_str(), &s, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(s.st_mode)) continue;
    read.emplace_back(file.path);
    listed.push_back(&file);
  }
  Progress progress("Checking the earlier medium", 0);
  HashFiles(dir, read, [&](std::uint64_t done, std::uint64_t total) { progress.Update(done, total); });
  progress.Finish();
  std::vector<std::string> changed;
  for (std::size_t i = 0; i < read.size(); ++i) {
    if (read[i].open_error == ENOENT) continue;
    if (read[i].open_error != 0 || !read[i].problem.empty() ||
        !EqualsIgnoringCase(read[i].hex, listed[i]->hex))
      changed.push_back(read[i].path + ": " + kChangedSinceWritten);
  }
  return changed;
}

}  // namespace

std::vector<std::string> NotOfAMedium(int dir, bool mount_point, bool discard_changes) {
  std::string text;
  std::set<std::string> files, folders;
  std::vector<std::string> lines;
  bool list_told = false;
  if (ReadList(dir, text)) {
    const ChecksumList list = ParseChecksumList(text);
    const std::string not_ours = NotOurList(list);
    if (!not_ours.empty()) {
      lines.push_back(std::string(kChecksumList) + ": not a list this command wrote (" + not_ours + ")");
      list_told = true;
    } else {
      for (const auto& file : list.files) files.insert(file.path);
      folders.insert(list.folders.begin(), list.folders.end());
      files.insert(kChecksumList);
      if (!discard_changes) lines = Changed(dir, list);
    }
  }
  // Every entry counts, one named like a temporary of ours too: this
  // command's temporaries are never made inside the folder it replaces.
  for (const auto& damage : Unexpected(dir, files, folders, "", mount_point)) {
    if (damage.path != kChecksumList || !list_told) lines.push_back(damage.path);
  }
  return lines;
}

namespace {

// Each listed file (or only `only`) read past the page cache and compared
// with its line. Returns how many were read.
std::size_t HashListed(int dir, const ChecksumList& list, const std::string& only, const ProgressFn& progress,
                       std::vector<Damage>& damaged) {
  std::vector<FileToHash> read;
  std::vector<const ChecksumList::File*> listed;
  for (const auto& file : list.files) {
    if (!only.empty() && file.path != only) continue;
    read.emplace_back(file.path);
    listed.push_back(&file);
  }
  HashFiles(dir, read, progress);
  for (std::size_t i = 0; i < read.size(); ++i) {
    const std::string problem = FileProblem(read[i], listed[i]->hex, Against::kList);
    if (!problem.empty()) damaged.push_back({read[i].path, problem});
  }
  return read.size();
}

// What the folder holds beside the listed files: the builder's own files,
// every listed folder, and nothing unlisted.
void AgainstTheList(int dir, const ChecksumList& list, std::vector<Damage>& damaged) {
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
      damaged.push_back({folder + "/", FolderProblem(dir, folder, errno)});
    }
  }
  const std::set<std::string> folders(list.folders.begin(), list.folders.end());
  for (auto& extra : Unexpected(dir, files, folders, "", IsMountRoot(dir))) {
    // A file listed but not a file there is already told.
    if (extra.reason == "is not a file") continue;
    damaged.push_back(std::move(extra));
  }
}

}  // namespace

std::vector<Damage> CheckFolderSums(int dir, const ProgressFn& progress, std::string& error,
                                    const std::string& only) {
  std::vector<Damage> damaged;
  std::string text;
  const std::string why = ReadChecksumFile(dir, kChecksumList, O_NOFOLLOW, text);
  if (why == "missing") {
    error = std::string("it holds no ") + kChecksumList +
            " (not a medium made by this command): give the setups it was made from with --setups DIR";
    return damaged;
  }
  if (!why.empty()) {
    error = std::string("its ") + kChecksumList + " " + why;
    return damaged;
  }
  const ChecksumList list = ParseChecksumList(text);
  const std::size_t hashed = HashListed(dir, list, only, progress, damaged);
  if (!only.empty()) {
    if (hashed == 0)
      damaged.push_back({only, std::string("is not in ") + kChecksumList + ", so it cannot be checked"});
    return damaged;
  }
  for (const auto& problem : list.problems) damaged.push_back({kChecksumList, problem});
  AgainstTheList(dir, list, damaged);
  SortByPath(damaged);
  return damaged;
}

}  // namespace medium
