// What tells an image this command wrote from any other file: the marks
// it puts in the image's primary volume descriptor, and the checksum
// beside it, which names it.
#pragma once

#include <functional>
#include <string>

namespace medium {

// The application the volume names, as ISO 9660 spells it.
inline constexpr char kApplicationId[] = "INSTALAR";

enum class ImageKind {
  kNone,   // no ISO 9660 volume: no medium at all
  kOther,  // a volume another program wrote
  kOurs,   // a volume with this command's marks
};

// What the file or device open as `fd` holds at the start of its volume
// descriptors. `error` is set when it cannot be read.
ImageKind KindOfImage(int fd, std::string& error);

// For a checksum file beside `file` (see HexFor): whether a path it names,
// taken from the folder `file` lies in as sha256sum -c beside it takes it,
// leads to `file` itself, through links too.
std::function<bool(const std::string&)> NamesFile(const std::string& file);

}  // namespace medium
