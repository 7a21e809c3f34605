#include "medium/src/paths.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

namespace medium {

namespace fs = std::filesystem;

namespace {

// "newdir/" names newdir: without the empty last part, it has a parent and
// a name like any other.
fs::path WithoutTrailingSlash(fs::path path) {
  while (path.has_relative_path() && path.filename().empty()) path = path.parent_path();
  return path;
}

}  // namespace

fs::path Resolve(const std::string& given) {
  std::error_code error;
  fs::path absolute = fs::absolute(given, error);
  if (error) return WithoutTrailingSlash(fs::path(given).lexically_normal());
  fs::path resolved = fs::weakly_canonical(absolute, error);
  if (error) return WithoutTrailingSlash(absolute.lexically_normal());
  return WithoutTrailingSlash(resolved);
}

fs::path ResolveParent(const std::string& given) {
  std::error_code error;
  // Not normalized as text: "link/.." is where the link's target's parent is.
  const fs::path absolute = fs::absolute(given, error);
  if (error) return Resolve(given);
  const fs::path name = absolute.filename();
  if (name.empty() || name == "." || name == "..") return Resolve(given);
  return Resolve(absolute.parent_path().string()) / name;
}

bool Within(const fs::path& inner, const fs::path& outer) {
  // By their parts.
  auto in = inner.begin();
  auto out = outer.begin();
  for (; in != inner.end() && out != outer.end(); ++in, ++out) {
    if (*in != *out) break;
  }
  if (out == outer.end() || (std::next(out) == outer.end() && out->empty())) return true;
  // By device and inode: the same folder reached by another way.
  struct stat outer_stat = {};
  if (::stat(outer.c_str(), &outer_stat) != 0) return false;
  for (fs::path p = inner;; p = p.parent_path()) {
    struct stat s = {};
    if (::stat(p.c_str(), &s) == 0 && s.st_dev == outer_stat.st_dev && s.st_ino == outer_stat.st_ino)
      return true;
    if (p == p.parent_path()) break;
  }
  return false;
}

std::string ShownParent(const std::string& given) {
  std::string text = given;
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const auto slash = text.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return text.substr(0, slash);
}

}  // namespace medium
