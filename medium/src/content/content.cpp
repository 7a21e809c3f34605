#include "medium/src/content/scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "medium/src/content/names.h"
#include "medium/src/content/source.h"
#include "medium/src/plan/paths.h"

namespace medium {

namespace fs = std::filesystem;

const char* const kOwnTopFiles[3] = {"autorun.inf", "instalar.exe", "instalar.sha256"};

const char* const kExpectedSetups[4] = {"Install/Orbalix20/setup.exe", "Install/Quendra20/setup.exe",
                                        "Install/Velsari20/setup.exe", "Install/Setup/setup.exe"};

namespace {

struct Walker {
  Scan& scan;
  // The folders from the setups down to the one being read, by device and
  // inode: a link back to one of them is a loop.
  std::vector<std::pair<dev_t, ino_t>> ancestors;

  void Note(const struct stat& s) { scan.newest = std::max(scan.newest, s.st_mtime); }

  void Walk(const fs::path& physical, const std::string& prefix) {
    std::vector<std::string> names;
    if (!ReadNames(physical, prefix, names)) return;
    // Windows tells names apart by their upper-cased form only.
    std::map<std::string, std::vector<std::string>> folded;
    for (const auto& name : names) {
      const std::string path = prefix.empty() ? name : prefix + "/" + name;
      CheckName(name, path, prefix.empty());
      folded[FoldedName(name)].push_back(path);
      Entry(physical / name, path);
    }
    for (auto& [key, group] : folded) {
      if (group.size() < 2) continue;
      std::sort(group.begin(), group.end());
      std::string line;
      for (const auto& path : group) line += (line.empty() ? "" : "  ") + Printable(path);
      scan.clashes.push_back(line);
    }
  }

  // The names in the folder, sorted. False when it cannot be read.
  bool ReadNames(const fs::path& physical, const std::string& prefix, std::vector<std::string>& names) {
    DIR* dir = ::opendir(physical.c_str());
    if (dir == nullptr) {
      scan.unusable.push_back((prefix.empty() ? "the setups folder" : Printable(prefix)) +
                              ": cannot be read (" + std::strerror(errno) + ")");
      return false;
    }
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return true;
  }

  // A name Joliet or Windows cannot hold, or a path too long for Joliet.
  void CheckName(const std::string& name, const std::string& path, bool top) {
    std::string problem = NameProblem(name);
    if (problem.empty() && top) problem = TopNameProblem(name);
    if (!problem.empty()) {
      scan.bad_names.push_back(Printable(path) + ": " + problem);
    } else if (Utf16Length(path) > kMaxPathUnits) {
      scan.bad_names.push_back(Printable(path) + ": makes a path of " + std::to_string(Utf16Length(path)) +
                               " characters, more than the " + std::to_string(kMaxPathUnits) +
                               " Joliet holds");
    }
  }

  void Entry(const fs::path& physical, const std::string& path) {
    struct stat own = {};
    if (::lstat(physical.c_str(), &own) != 0) {
      scan.unusable.push_back(Printable(path) + ": cannot be read (" + std::strerror(errno) + ")");
      return;
    }
    fs::path source = physical;
    struct stat s = own;
    if (S_ISLNK(own.st_mode) && !Follow(physical, path, source, s)) return;
    Note(s);
    if (S_ISDIR(s.st_mode)) {
      AddFolder(source, path, s);
    } else if (S_ISREG(s.st_mode)) {
      AddFile(source, path, s);
    } else {
      scan.unusable.push_back(Printable(path) + ": neither a file nor a folder");
    }
  }

  // Followed as `cp -L` does: the target's bytes under the link's name.
  // `source` and `s` become the target's; false when it cannot be followed.
  bool Follow(const fs::path& physical, const std::string& path, fs::path& source, struct stat& s) {
    if (::stat(physical.c_str(), &s) != 0) {
      const int error = errno;
      if (error == ELOOP) {
        scan.unusable.push_back(Printable(path) + ": a symbolic link that leads round in a loop");
      } else if (error == ENOENT || error == ENOTDIR) {
        scan.unusable.push_back(Printable(path) + ": a symbolic link to nothing (" +
                                Printable(ReadLink(physical)) + ")");
      } else {
        scan.unusable.push_back(Printable(path) + ": cannot be read (" + std::strerror(error) + ")");
      }
      return false;
    }
    std::error_code error;
    source = fs::canonical(physical, error);
    if (error) {
      scan.unusable.push_back(Printable(path) + ": cannot be followed (" + error.message() + ")");
      return false;
    }
    NoteReached(physical, path);
    scan.reached.push_back({source, path});
    return true;
  }

  void AddFolder(const fs::path& source, const std::string& path, const struct stat& s) {
    const std::pair<dev_t, ino_t> id{s.st_dev, s.st_ino};
    if (std::find(ancestors.begin(), ancestors.end(), id) != ancestors.end()) {
      scan.unusable.push_back(Printable(path) + ": a symbolic link to a folder that holds it, a loop");
      return;
    }
    Item item;
    item.path = path;
    item.directory = true;
    item.executable = true;
    scan.items.push_back(item);
    ancestors.push_back(id);
    Walk(source, path);
    ancestors.pop_back();
  }

  void AddFile(const fs::path& source, const std::string& path, const struct stat& s) {
    if (::access(source.c_str(), R_OK) != 0) {
      scan.unusable.push_back(Printable(path) + ": cannot be read (" + std::strerror(errno) + ")");
      return;
    }
    Item item;
    item.path = path;
    item.source = source;
    NoteSource(item, s);
    item.executable = (s.st_mode & 0111) != 0;
    scan.items.push_back(item);
  }

  // Every link after the first on the way to the end (the first lies in
  // the setups), each where the file system finds it: its folder resolved,
  // itself not followed.
  void NoteReached(const fs::path& link, const std::string& path) {
    fs::path at = link;
    for (int hops = 0; hops < 40; ++hops) {
      std::error_code error;
      const fs::path target = fs::read_symlink(at, error);
      if (error) return;
      const fs::path next = target.is_absolute() ? target : at.parent_path() / target;
      at = ResolveParent(next.string());
      struct stat s = {};
      if (::lstat(at.c_str(), &s) != 0 || !S_ISLNK(s.st_mode)) return;
      scan.reached.push_back({at, path});
    }
  }

  static std::string ReadLink(const fs::path& link) {
    std::error_code error;
    const fs::path target = fs::read_symlink(link, error);
    return error ? std::string("?") : target.string();
  }
};

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

bool PathBefore(const std::string& a, const std::string& b) {
  // "/" first of all bytes: part by part.
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x == y) continue;
    if (x == '/') return true;
    if (y == '/') return false;
    return x < y;
  }
  return a.size() < b.size();
}

Scan ScanSetups(const fs::path& setups) {
  Scan scan;
  Walker walker{scan, {}};
  struct stat s = {};
  if (::stat(setups.c_str(), &s) == 0) {
    walker.Note(s);
    walker.ancestors.push_back({s.st_dev, s.st_ino});
  }
  walker.Walk(setups, "");
  std::sort(scan.items.begin(), scan.items.end(),
            [](const Item& a, const Item& b) { return PathBefore(a.path, b.path); });
  return scan;
}

SetupCheck CheckSetups(const std::vector<Item>& items) {
  SetupCheck check;
  for (const char* expected : kExpectedSetups) {
    const std::string want = expected;
    const auto exact = std::find_if(items.begin(), items.end(),
                                    [&](const Item& item) { return !item.directory && item.path == want; });
    if (exact != items.end()) continue;
    const auto other = std::find_if(items.begin(), items.end(), [&](const Item& item) {
      return !item.directory && Lower(item.path) == Lower(want);
    });
    if (other != items.end()) {
      check.wrong_case.push_back(other->path + " (the launcher looks for " + want + ")");
    } else {
      check.missing.push_back(want);
    }
  }
  return check;
}

std::vector<std::string> OwnTopFiles(const std::vector<Item>& items) {
  std::vector<std::string> found;
  for (const auto& item : items) {
    const std::string folded = FoldedName(item.path);
    for (const char* own : kOwnTopFiles) {
      if (folded == FoldedName(own)) found.push_back(item.path);
    }
  }
  return found;
}

std::string AutorunInf(const std::string& label) {
  // The name Explorer shows for the drive. The default volume label is the
  // product's name as ISO 9660 must spell it; the drive keeps its case.
  const std::string shown = label == kDefaultLabel ? "Orbalix" : label;
  return "[autorun]\r\n"
         "open=instalar.exe\r\n"
         "icon=instalar.exe,0\r\n"
         "label=" +
         shown +
         "\r\n"
         "action=Instalar Orbalix, Quendra y Velsari\r\n";
}

std::string LabelOfAutorun(const std::string& text) {
  const std::string key = "\r\nlabel=";
  const std::size_t at = text.find(key);
  if (at == std::string::npos) return "";
  const std::size_t start = at + key.size();
  const std::string shown = text.substr(start, text.find("\r\n", start) - start);
  const std::string label = shown == "Orbalix" ? kDefaultLabel : shown;
  return AutorunInf(label) == text ? label : "";
}

Content MakeContent(std::vector<Item> setups_items, Item launcher, std::time_t date,
                    const std::string& label) {
  Content content;
  content.items = std::move(setups_items);
  Item autorun;
  autorun.path = "autorun.inf";
  autorun.contents = AutorunInf(label);
  autorun.size = autorun.contents.size();
  content.items.push_back(std::move(autorun));
  launcher.path = "instalar.exe";
  launcher.executable = true;
  content.items.push_back(std::move(launcher));
  std::sort(content.items.begin(), content.items.end(),
            [](const Item& a, const Item& b) { return PathBefore(a.path, b.path); });
  content.date = date;
  content.label = label;
  return content;
}

}  // namespace medium
