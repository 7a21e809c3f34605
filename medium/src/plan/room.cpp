#include "medium/src/plan/room.h"

#include <sys/statvfs.h>

#include <cstdio>
#include <filesystem>
#include <iterator>

#include "medium/src/cli/fail.h"
#include "medium/src/cli/format.h"
#include "medium/src/content/names.h"
#include "medium/src/folder/folder.h"
#include "medium/src/image/image.h"
#include "medium/src/plan/paths.h"

namespace fs = std::filesystem;

namespace medium {
namespace {

std::uint64_t FreeRoom(const fs::path& folder) {
  struct statvfs s = {};
  if (::statvfs(folder.c_str(), &s) != 0) return 0;
  return static_cast<std::uint64_t>(s.f_bavail) * s.f_frsize;
}

// What each medium holds, in 2048-byte sectors: a CD sold as 700 MB (80
// minutes), a single-layer DVD, a dual-layer one.
struct Medium {
  const char* name;
  std::uint64_t bytes;
};
constexpr Medium kMedia[] = {
    {"CD", 360000ull * 2048}, {"DVD-5", 2295104ull * 2048}, {"DVD-9", 4173824ull * 2048}};

std::vector<std::string> MediaFor(std::uint64_t bytes) {
  std::vector<std::string> media;
  for (const auto& medium : kMedia) {
    if (bytes <= medium.bytes)
      media.push_back(std::string(medium.name) + " (" + HumanCapacity(medium.bytes) + ")");
  }
  return media;
}

// The image's size and the media it fits; a dry run says them.
void ImageFits(const Plan& plan, const Content& content, Sizes& sizes, Refusals& refusals) {
  std::string error;
  const auto size = ImageSize(content, error);
  if (!size) Fail(kRefused, {"could not work out the image size:", error});
  sizes.image_bytes = *size;
  sizes.fits = MediaFor(sizes.image_bytes);
  if (plan.asked.dry_run) {
    std::printf("Image size: %s (%llu bytes)\n", HumanSize(sizes.image_bytes).c_str(),
                static_cast<unsigned long long>(sizes.image_bytes));
    if (!sizes.fits.empty()) std::printf("%s\n", FitsLine(sizes).c_str());
  }
  if (sizes.fits.empty()) {
    const Medium& largest = kMedia[std::size(kMedia) - 1];
    refusals.Add("the image would take " + HumanSize(sizes.image_bytes) + " (" +
                 std::to_string(sizes.image_bytes) + " bytes), more than a " + largest.name + " holds (" +
                 HumanCapacity(largest.bytes) + ", " + std::to_string(largest.bytes) +
                 " bytes); it fits no medium");
  }
}

// ISO 9660 and Joliet give a file's size in 32 bits: libisofs writes a file
// of 2^32 bytes or more in several pieces (extents), which Windows' own reader
// is not known to read as one file (its own disc writer turns to UDF for
// such files, which libisofs does not write).
constexpr std::uint64_t kImageFileLimit = std::uint64_t{1} << 32;

// What an image would hold only in pieces, refused with what to do.
void BigForImage(const Content& content, Refusals& refusals) {
  std::vector<std::string> big;
  for (const auto& item : content.items) {
    if (!item.directory && item.size >= kImageFileLimit)
      big.push_back(Printable(item.path) + " (" + std::to_string(item.size) + " bytes)");
  }
  if (big.empty()) return;
  std::vector<std::string> lines = Listed(
      "these files have 4294967296 bytes (2^32) or more, which an image holds only in pieces (ISO 9660 "
      "extents) that Windows is not known to read as one file:",
      big);
  lines.push_back(
      "split each into parts of less than 4294967296 bytes, or make the medium with --folder on a stick "
      "formatted as exFAT or NTFS");
  refusals.Add(lines);
}

// The folder's blocks, and what FAT cannot hold.
void FolderFits(const Plan& plan, const Content& content, Sizes& sizes, Refusals& refusals) {
  const auto& writes_in = plan.folder_plan.writes_in;
  const auto big = OnFat(writes_in) ? TooBigForFat(content) : std::vector<std::string>{};
  if (!big.empty()) {
    std::vector<std::string> lines = Listed(
        plan.folder.named + " lies on FAT, which holds no file of 4294967296 bytes (2^32) or more:", big);
    lines.push_back("split them, or format the stick as exFAT or NTFS");
    refusals.Add(lines);
  }
  struct statvfs s = {};
  const std::uint64_t block = ::statvfs(writes_in.c_str(), &s) == 0 && s.f_bsize > 0 ? s.f_bsize : 4096;
  sizes.folder_bytes = FolderBytes(content, block);
}

// The free room where each result goes; an image and a folder on one
// file system need room for both.
void CheckRoom(const Plan& plan, const Sizes& sizes, Refusals& refusals) {
  const auto& o = plan.asked;
  const auto& folder_plan = plan.folder_plan;
  if (plan.image_at) {
    const fs::path in = plan.image_at->parent_path();
    std::uint64_t need = sizes.image_bytes;
    if (plan.folder_at && plan.folder_device == plan.image_device) need += sizes.folder_bytes;
    const std::uint64_t room = FreeRoom(in);
    if (room < need) {
      refusals.Add("not enough room for " + plan.out.named + ": the image needs " +
                   HumanSize(sizes.image_bytes) +
                   (need > sizes.image_bytes ? " and the folder " + HumanSize(sizes.folder_bytes) : "") +
                   ", " + Printable(ShownParent(o.out)) + " has " + HumanCapacity(room) + " free");
    }
  }
  if (plan.folder_at) {
    const std::uint64_t room = FreeRoom(folder_plan.writes_in);
    if (room < sizes.folder_bytes) {
      refusals.Add("not enough room for " + plan.folder.named + ": the medium needs " +
                   HumanSize(sizes.folder_bytes) + ", " +
                   Printable(folder_plan.mode == FolderMode::kInto ? o.folder : ShownParent(o.folder)) +
                   " has " + HumanCapacity(room) + " free");
    }
  }
}

}  // namespace

std::string FitsLine(const Sizes& sizes) {
  std::string line = "Fits: ";
  for (std::size_t i = 0; i < sizes.fits.size(); ++i) line += (i == 0 ? "" : ", ") + sizes.fits[i];
  return line;
}

Sizes SizeAndRoom(const Plan& plan, const Content& content) {
  Refusals refusals;
  Sizes sizes;
  if (plan.image_at || plan.asked.dry_run) ImageFits(plan, content, sizes, refusals);
  // A dry run alone tells of the image.
  if (plan.image_at || (plan.asked.dry_run && !plan.folder_at)) BigForImage(content, refusals);
  if (plan.folder_at) FolderFits(plan, content, sizes, refusals);
  CheckRoom(plan, sizes, refusals);
  refusals.FailIfAny();
  return sizes;
}

}  // namespace medium
