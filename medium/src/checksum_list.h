// The list of checksums a folder medium carries at its root, as md5sum
// writes it ("HEX  PATH" a line), so that --check can tell a damaged file
// later without the sources, and `md5sum -c` can too. Folders are listed on
// comment lines ("# folder PATH"), which md5sum skips: an empty folder that
// went missing is found as well. Everything about the list's form and its
// hash is here.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace medium {

inline constexpr char kChecksumList[] = "instalar.md5";

// The list's hash over one file's bytes, given piece by piece.
class FileSum {
 public:
  FileSum();
  ~FileSum();
  FileSum(const FileSum&) = delete;
  FileSum& operator=(const FileSum&) = delete;
  void Add(const char* data, std::size_t size);
  // Lower-case hex; once.
  std::string Hex();

 private:
  void* context_ = nullptr;
};

std::string FileLine(const std::string& hex, const std::string& path);
std::string FolderLine(const std::string& path);

struct ChecksumList {
  struct File {
    std::string path;
    std::string hex;
  };
  std::vector<File> files;
  std::vector<std::string> folders;
  // "line N: why", for lines that are neither form, name a place outside
  // the medium, or repeat a path.
  std::vector<std::string> problems;
};
ChecksumList ParseChecksumList(const std::string& text);

// Whether `path` names a place inside the medium: relative, "/" between
// non-empty parts, none of them "." or "..".
bool StaysInside(const std::string& path);

}  // namespace medium
