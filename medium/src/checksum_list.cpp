#include "medium/src/checksum_list.h"

#include <openssl/evp.h>

#include <cstdlib>

#include <set>
#include <sstream>

namespace medium {

namespace {

constexpr char kFolderMark[] = "# folder ";

bool IsHex(const std::string& text) {
  return text.size() == kHexLength && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

FileSum::FileSum() {
  auto* context = EVP_MD_CTX_new();
  if (context == nullptr || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) std::abort();
  context_ = context;
}

FileSum::~FileSum() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_)); }

void FileSum::Add(const char* data, std::size_t size) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), data, size);
}

std::string FileSum::Hex() {
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), sum, &length);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kDigits[sum[i] >> 4];
    hex += kDigits[sum[i] & 15];
  }
  return hex;
}

std::string HexOf(const std::string& bytes) {
  FileSum sum;
  sum.Add(bytes.data(), bytes.size());
  return sum.Hex();
}

std::string ListText(const Content& content, const std::vector<std::string>& hexes) {
  std::string text;
  for (std::size_t i = 0; i < content.items.size(); ++i) {
    const Item& item = content.items[i];
    text += item.directory ? FolderLine(item.path) : FileLine(hexes[i], item.path);
  }
  return text;
}

std::uint64_t ListSize(const Content& content) {
  std::uint64_t size = 0;
  const std::string hex(kHexLength, '0');
  for (const auto& item : content.items)
    size += item.directory ? FolderLine(item.path).size() : FileLine(hex, item.path).size();
  return size;
}

std::string SidecarName(const std::string& image_name) { return image_name + ".sha256"; }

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
      list.problems.push_back(where + "neither \"SHA-256  PATH\" nor \"# folder PATH\"");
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
