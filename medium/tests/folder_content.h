// The content of a medium made straight from a folder, as the tests and the
// benchmark need it: every folder and file, symbolic links followed, sorted.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "medium/src/content/content.h"
#include "medium/src/content/source.h"

namespace medium {

inline Content FolderContent(const std::filesystem::path& folder, std::time_t date,
                             const std::string& label) {
  namespace fs = std::filesystem;
  Content content;
  content.date = date;
  content.label = label;
  for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::follow_directory_symlink);
       it != fs::recursive_directory_iterator(); ++it) {
    Item item;
    item.path = fs::relative(it->path(), folder).generic_string();
    item.directory = it->is_directory();
    if (!item.directory) {
      item.source = fs::canonical(it->path());
      struct stat s = {};
      if (::stat(item.source.c_str(), &s) == 0) NoteSource(item, s);
      item.executable = (fs::status(it->path()).permissions() & fs::perms::owner_exec) != fs::perms::none;
    }
    content.items.push_back(std::move(item));
  }
  std::sort(content.items.begin(), content.items.end(),
            [](const Item& a, const Item& b) { return a.path < b.path; });
  return content;
}

}  // namespace medium
