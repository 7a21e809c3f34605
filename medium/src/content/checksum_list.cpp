#include "medium/src/content/checksum_list.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string_view>

#include "medium/src/content/names.h"
#include "medium/src/io/io.h"

namespace medium {

namespace {

constexpr char kFolderMark[] = "# folder ";
constexpr char kSealMark[] = "# sha256 of the lines above: ";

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
  return text + SealLine(text);
}

std::uint64_t ListSize(const Content& content) {
  std::uint64_t size = 0;
  const std::string hex(kHexLength, '0');
  for (const auto& item : content.items)
    size += item.directory ? FolderLine(item.path).size() : FileLine(hex, item.path).size();
  return size + SealLine("").size();
}

std::string SidecarName(const std::string& image_name) { return image_name + ".sha256"; }

std::string FileLine(const std::string& hex, const std::string& path) { return hex + "  " + path + "\n"; }

std::string FolderLine(const std::string& path) { return kFolderMark + path + "\n"; }

std::string SealLine(const std::string& above) { return kSealMark + HexOf(above) + "\n"; }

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

namespace {

bool IsWhite(char c) { return c == ' ' || c == '\t'; }

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// 64 hex digits, either case, at `at`; lower-cased into `hex`.
bool TakeHex(std::string_view line, std::size_t at, std::string& hex) {
  if (line.size() < at + kHexLength) return false;
  hex.clear();
  for (std::size_t k = at; k < at + kHexLength; ++k) {
    if (!IsHexDigit(line[k])) return false;
    hex += static_cast<char>(line[k] >= 'A' && line[k] <= 'F' ? line[k] - 'A' + 'a' : line[k]);
  }
  return true;
}

// A name as sha256sum takes it: up to a NUL byte, or with the escaped form
// (a backslash before the line) "\\", "\n" and "\r" for those bytes, and no
// other escape.
bool TakeName(std::string_view text, bool escaped, std::string& name) {
  name.clear();
  if (!escaped) {
    name = text.substr(0, text.find('\0'));
    return true;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\0') return false;
    if (text[i] != '\\') {
      name += text[i];
      continue;
    }
    if (++i == text.size()) return false;
    if (text[i] == 'n') {
      name += '\n';
    } else if (text[i] == 'r') {
      name += '\r';
    } else if (text[i] == '\\') {
      name += '\\';
    } else {
      return false;
    }
  }
  return true;
}

// "SHA256 (NAME) = HEX", as `sha256sum --tag` writes it; `rest` follows the
// "(".
bool SplitTagged(std::string_view rest, bool escaped, std::string& name, std::string& hex) {
  const std::size_t close = rest.rfind(')');
  if (close == std::string_view::npos) return false;
  if (!TakeName(rest.substr(0, close), escaped, name)) return false;
  std::size_t i = close + 1;
  while (i < rest.size() && IsWhite(rest[i])) ++i;
  if (i == rest.size() || rest[i] != '=') return false;
  ++i;
  while (i < rest.size() && IsWhite(rest[i])) ++i;
  return rest.size() - i == kHexLength && TakeHex(rest, i, hex);
}

// One line, its end of line gone, as `sha256sum -c` splits it: blanks
// before it, an optional backslash for the escaped form, the tagged form,
// or HEX, a blank, then " " or "*" (binary mode) before the name. `reversed`
// is the list's state for the form with one blank ("HEX NAME"), which
// sha256sum does not let a list mix with the other: -1 undecided.
bool SplitLine(std::string_view line, int& reversed, std::string& name, std::string& hex) {
  std::size_t i = 0;
  while (i < line.size() && IsWhite(line[i])) ++i;
  bool escaped = false;
  if (i < line.size() && line[i] == '\\') {
    ++i;
    escaped = true;
  }
  if (line.substr(i).starts_with("SHA256")) {
    i += 6;
    if (i < line.size() && line[i] == ' ') ++i;
    if (i == line.size() || line[i] != '(') return false;
    return SplitTagged(line.substr(i + 1), escaped, name, hex);
  }
  // The hex, a blank, and a name of one byte at least.
  const bool backslash = i < line.size() && line[i] == '\\';
  if (line.size() - i < kHexLength + 2 + (backslash ? 1 : 0)) return false;
  if (!TakeHex(line, i, hex) || !IsWhite(line[i + kHexLength])) return false;
  i += kHexLength + 1;
  if (line.size() - i == 1 || (line[i] != ' ' && line[i] != '*')) {
    if (reversed == 0) return false;
    reversed = 1;
  } else if (reversed != 1) {
    reversed = 0;
    ++i;
  }
  return TakeName(line.substr(i), escaped, name);
}

}  // namespace

std::vector<ChecksumLine> ReadChecksumLines(const std::string& text) {
  std::vector<ChecksumLine> lines;
  int reversed = -1;
  int number = 0;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    start = end + 1;
    ++number;
    // Comments are skipped, and so are lines left empty once their CR is.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with(kSealMark)) {
      ChecksumLine seal{ChecksumLine::Kind::kSeal, number, "", ""};
      const std::string_view hex = line.substr(sizeof kSealMark - 1);
      if (hex.size() != kHexLength || !TakeHex(hex, 0, seal.hex)) seal.hex.clear();
      lines.push_back(std::move(seal));
      continue;
    }
    if (line.starts_with(kFolderMark)) {
      lines.push_back(
          {ChecksumLine::Kind::kFolder, number, std::string(line.substr(sizeof kFolderMark - 1)), ""});
      continue;
    }
    if (line.starts_with('#') || line.empty()) continue;
    ChecksumLine parsed{ChecksumLine::Kind::kFile, number, "", ""};
    if (!SplitLine(line, reversed, parsed.path, parsed.hex)) {
      parsed.kind = ChecksumLine::Kind::kMalformed;
      parsed.path = line;
      parsed.hex.clear();
    }
    lines.push_back(std::move(parsed));
  }
  return lines;
}

namespace {

// A line as this command would write it: the same list in another form
// that sha256sum reads alike (CR LF, upper-case hex, "*") is the same list.
// A malformed line as it is.
std::string AsWritten(const ChecksumLine& line) {
  switch (line.kind) {
    case ChecksumLine::Kind::kFile: return FileLine(line.hex, line.path);
    case ChecksumLine::Kind::kFolder: return FolderLine(line.path);
    case ChecksumLine::Kind::kSeal: return "";
    case ChecksumLine::Kind::kMalformed: break;
  }
  return line.path + "\n";
}

}  // namespace

std::string Sealed(const std::string& text) {
  std::string written;
  for (const auto& line : ReadChecksumLines(text)) written += AsWritten(line);
  return text + SealLine(written);
}

ChecksumList ParseChecksumList(const std::string& text) {
  ChecksumList list;
  std::set<std::string> seen;
  // The lines above the seal as this command writes them.
  std::string written;
  int sealed_at = 0;
  // Lines after the seal, told once, at the first of them.
  std::size_t after_at = 0;
  int after = 0;
  for (const auto& line : ReadChecksumLines(text)) {
    const std::string where = "line " + std::to_string(line.number) + ": ";
    if (sealed_at != 0 && after++ == 0) {
      after_at = list.problems.size();
      list.problems.push_back(where);
    }
    if (line.kind == ChecksumLine::Kind::kSeal) {
      if (sealed_at == 0 && line.hex != HexOf(written)) {
        list.problems.push_back(where +
                                "the list's own checksum does not match the lines above it: a line was "
                                "changed, added or taken away since the list was written");
      }
      if (sealed_at == 0) sealed_at = line.number;
      continue;
    }
    written += AsWritten(line);
    if (line.kind == ChecksumLine::Kind::kMalformed) {
      list.problems.push_back(where + MalformedWhy(text, line.number));
      continue;
    }
    if (!StaysInside(line.path)) {
      list.problems.push_back(where + Printable(line.path) + " names a place outside the medium");
      continue;
    }
    if (!seen.insert(line.path).second) {
      list.problems.push_back(where + Printable(line.path) + " is listed twice");
      continue;
    }
    if (line.kind == ChecksumLine::Kind::kFolder) {
      list.folders.push_back(line.path);
    } else {
      list.files.push_back({line.path, line.hex});
    }
  }
  if (after > 0) {
    const std::string these =
        after == 1 ? "comes" : "and the " + std::to_string(after - 1) + " after it come";
    list.problems[after_at] += these + " after the list's own checksum (line " + std::to_string(sealed_at) +
                               "): added since the list was written";
  }
  if (sealed_at == 0) {
    list.problems.push_back(std::string("it does not end with its own checksum (\"") + kSealMark +
                            "...\"), as this command writes it");
  }
  return list;
}

std::string MalformedWhy(const std::string& text, int number) {
  // A byte-order mark, as some Windows editors write, makes the first line
  // one that sha256sum does not read either.
  if (number == 1 && text.starts_with("\xEF\xBB\xBF"))
    return "begins with a byte-order mark (U+FEFF), which sha256sum does not read";
  return "neither \"SHA-256  PATH\" nor \"# folder PATH\"";
}

std::string HexFor(const std::string& text, const std::string& name, std::string& problem,
                   const std::function<bool(const std::string&)>& names_it) {
  std::string hex;
  for (const auto& line : ReadChecksumLines(text)) {
    const std::string where = "line " + std::to_string(line.number) + ": ";
    if (line.kind == ChecksumLine::Kind::kMalformed) {
      problem = where + MalformedWhy(text, line.number);
      return "";
    }
    std::string_view path = line.path;
    while (path.starts_with("./")) path.remove_prefix(2);
    if (line.kind != ChecksumLine::Kind::kFile) continue;
    if (path != name && !(names_it && !line.path.empty() && names_it(line.path))) continue;
    if (!hex.empty() && hex != line.hex) {
      problem = where + "gives " + Printable(name) + " another checksum than an earlier line";
      return "";
    }
    hex = line.hex;
  }
  if (hex.empty()) problem = "has no line for " + Printable(name);
  return hex;
}

std::string ReadChecksumFile(int dir, const std::string& path, int flags, std::string& text) {
  // Not blocked by a FIFO or a device put in its place: opened without
  // waiting, and judged by what was opened.
  Fd file(::openat(dir, path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | flags));
  if (file.fd < 0) {
    if (errno == ENOENT) return "missing";
    if (errno == ELOOP) return "is a symbolic link";
    return std::string("cannot be read: ") + std::strerror(errno);
  }
  struct stat s = {};
  if (::fstat(file.fd, &s) != 0) return std::string("cannot be read: ") + std::strerror(errno);
  if (S_ISDIR(s.st_mode)) return "is a folder, not a file";
  if (!S_ISREG(s.st_mode)) return "is not a plain file (a FIFO, a socket or a device)";
  if (static_cast<std::uint64_t>(s.st_size) > kMaxListBytes)
    return "is larger than any checksum list (" + std::to_string(s.st_size) + " bytes)";
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(file.fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::string("cannot be read: ") + std::strerror(errno);
    if (n == 0) return "";
    text.append(chunk, static_cast<std::size_t>(n));
    if (text.size() > kMaxListBytes) return "grew larger than any checksum list while it was read";
  }
}

}  // namespace medium
