#include "medium/src/checksum_list.h"

#define LIBISOFS_WITHOUT_LIBBURN yes
#include <libisofs/libisofs.h>

#include <set>
#include <sstream>

namespace medium {

namespace {

constexpr std::size_t kHexLength = 32;
constexpr char kFolderMark[] = "# folder ";

bool IsHex(const std::string& text) {
  return text.size() == kHexLength && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

// MD5 as libisofs computes it for the image's own checksums.
FileSum::FileSum() { iso_md5_start(&context_); }

FileSum::~FileSum() {
  if (context_ != nullptr) {
    char ignored[16];
    iso_md5_end(&context_, ignored);
  }
}

void FileSum::Add(const char* data, std::size_t size) {
  iso_md5_compute(context_, const_cast<char*>(data), static_cast<int>(size));
}

std::string FileSum::Hex() {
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

std::string FileLine(const std::string& hex, const std::string& path) { return hex + "  " + path + "\n"; }

std::string FolderLine(const std::string& path) { return kFolderMark + path + "\n"; }

bool StaysInside(const std::string& path) {
  if (path.empty() || path.front() == '/') return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string part =
        path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

ChecksumList ParseChecksumList(const std::string& text) {
  ChecksumList list;
  std::set<std::string> seen;
  std::istringstream lines(text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    const std::string where = "line " + std::to_string(number) + ": ";
    std::string path;
    bool folder = false;
    if (line.starts_with(kFolderMark)) {
      path = line.substr(sizeof kFolderMark - 1);
      folder = true;
    } else if (line.size() > kHexLength + 2 && IsHex(line.substr(0, kHexLength)) &&
               line.compare(kHexLength, 2, "  ") == 0) {
      path = line.substr(kHexLength + 2);
    } else {
      list.problems.push_back(where + "neither \"MD5  PATH\" nor \"# folder PATH\"");
      continue;
    }
    if (!StaysInside(path)) {
      list.problems.push_back(where + path + " names a place outside the medium");
      continue;
    }
    if (!seen.insert(path).second) {
      list.problems.push_back(where + path + " is listed twice");
      continue;
    }
    if (folder) {
      list.folders.push_back(path);
    } else {
      list.files.push_back({path, line.substr(0, kHexLength)});
    }
  }
  return list;
}

}  // namespace medium
