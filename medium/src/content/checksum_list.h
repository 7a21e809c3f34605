// The list of SHA-256 checksums every medium carries at its root, as
// sha256sum writes it ("HEX  PATH" a line, in the medium's path order), so
// that --check can tell a damaged file later without the sources, and
// `sha256sum -c` can too. Folders are listed on comment lines
// ("# folder PATH"), which sha256sum skips: an empty folder that went
// missing is found as well. Its last line, a comment too, is the SHA-256 of
// the lines above it ("# sha256 of the lines above: HEX"): a list this
// command wrote says so itself, and a line added, changed or taken away by
// hand is told. Everything about the list's form and its hash is here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "medium/src/content/content.h"

namespace medium {

inline constexpr char kChecksumList[] = "instalar.sha256";
inline constexpr std::size_t kHexLength = 64;

// SHA-256 (OpenSSL's libcrypto) over bytes given piece by piece.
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
// The list's last line, for the lines above it as this command writes
// them.
std::string SealLine(const std::string& above);
// `text`, the lines of a list, with the seal that makes it one this
// command wrote.
std::string Sealed(const std::string& text);

// The hash of bytes held in memory.
std::string HexOf(const std::string& bytes);

// The list of `content`, every file's hash in `hexes` (by item index),
// sealed.
std::string ListText(const Content& content, const std::vector<std::string>& hexes);
// Its size, known before any file is hashed.
std::uint64_t ListSize(const Content& content);

// The file beside an image that holds the image's own checksum, in the
// same form: "NAME.iso.sha256".
std::string SidecarName(const std::string& image_name);

// A checksum list's text, line by line, as `sha256sum -c` reads it: LF or
// CR LF line ends, hex in either case, "*" for binary mode, blanks before
// the hex, the escaped form (a backslash before a line whose name holds
// "\\", "\\n" or "\\r"), the tagged form "SHA256 (NAME) = HEX", and
// one blank alone after the hex if every such line has it. Comments and
// empty lines are left out; "# folder PATH" and the seal are ours (a seal
// whose hex is not 64 digits has none).
struct ChecksumLine {
  enum class Kind { kFile, kFolder, kSeal, kMalformed };
  Kind kind;
  int number;        // from 1
  std::string path;  // as the line names it; a malformed line's text
  std::string hex;   // lower case
};
std::vector<ChecksumLine> ReadChecksumLines(const std::string& text);

// Why line `number` of `text` is not one sha256sum reads.
std::string MalformedWhy(const std::string& text, int number);

struct ChecksumList {
  struct File {
    std::string path;
    std::string hex;
  };
  std::vector<File> files;
  std::vector<std::string> folders;
  // "line N: why", for lines that are neither form, name a place outside
  // the medium, or repeat a path; and a seal that is missing, does not
  // match the lines above it, or has lines after it.
  std::vector<std::string> problems;
};
ChecksumList ParseChecksumList(const std::string& text);

// The checksum a checksum file (an image's NAME.iso.sha256) gives for the
// file `name` beside it: on a line naming it so ("./NAME" too), or by any
// other path for which `names_it` is true (a path sha256sum -c would read
// the file by: absolute, through a link). "" and `problem` set when it has a
// line sha256sum would not read, none for `name`, or two that disagree.
std::string HexFor(const std::string& text, const std::string& name, std::string& problem,
                   const std::function<bool(const std::string&)>& names_it = nullptr);

// No list is larger: a line of 64 hex digits and a path for each of a
// million files.
inline constexpr std::uint64_t kMaxListBytes = 512ull << 20;

// Reads the checksum file `path` below the open folder `dir` (AT_FDCWD: as
// given) into `text`, with `flags` added to the open (O_NOFOLLOW). Never
// waits for a FIFO or a device: only a plain file is read. "" when read,
// else why not ("missing", "is a symbolic link", "cannot be read: ...").
std::string ReadChecksumFile(int dir, const std::string& path, int flags, std::string& text);

// Whether `path` names a place inside the medium: relative, "/" between
// non-empty parts, none of them "." or "..".
bool StaysInside(const std::string& path);

}  // namespace medium
