// The disc image as written by libisofs from a Content and read back: by
// xorriso through the Joliet tree Windows reads, and by CheckImage.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "medium/src/content/checksum_list.h"
#include "medium/src/image/image.h"
#include "medium/tests/folder_content.h"
#include "tests/skip.h"

namespace fs = std::filesystem;

namespace {

constexpr std::time_t kDate = 1700000000;

std::string Shell(const std::string& command, int* status = nullptr) {
  std::string output;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int result = pclose(pipe);
  if (status != nullptr) *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
  return output;
}

std::string Quote(const fs::path& path) { return "'" + path.string() + "'"; }

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xff);
  return bytes;
}

class ImageTest : public testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/medium_image_test.XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
    setups_ = dir_ / "setups";
    // Sizes around a sector and beyond a read block of the source.
    WriteFile(setups_ / "Install/Orbalix20/setup.exe", RandomBytes(3 << 20, 1));
    fs::permissions(setups_ / "Install/Orbalix20/setup.exe", fs::perms::owner_exec, fs::perm_options::add);
    WriteFile(setups_ / "Install/Orbalix20/data.cab", RandomBytes(2049, 2));
    WriteFile(setups_ / "Install/Quendra20/setup.exe", RandomBytes(2048, 3));
    WriteFile(setups_ / "Install/Quendra20/vacío.txt", "");
    WriteFile(setups_ / "Docs/Léame ñandú.txt", "Instalación\r\n");
    WriteFile(setups_ / ("Docs/" + std::string(100, 'n') + ".pdf"), RandomBytes(1, 4));
    fs::create_directories(setups_ / "Empty folder");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The content of a folder plus the autorun.inf the builder makes.
  medium::Content ContentOf(const fs::path& folder) {
    medium::Content content = medium::FolderContent(folder, kDate, "ORBALIX");
    medium::Item autorun;
    autorun.path = "autorun.inf";
    autorun.contents = "[autorun]\r\nopen=instalar.exe\r\n";
    autorun.size = autorun.contents.size();
    content.items.push_back(autorun);
    std::sort(content.items.begin(), content.items.end(),
              [](const medium::Item& a, const medium::Item& b) { return a.path < b.path; });
    return content;
  }

  // "" or WriteImage's line.
  std::string Write(const medium::Content& content, const fs::path& image) {
    const int fd = open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return "cannot create " + image.string();
    std::string error = medium::WriteImage(
        content, fd,
        [this](std::uint64_t done, std::uint64_t total) {
          progress_done_ = done;
          progress_total_ = total;
        },
        sums_);
    close(fd);
    return error;
  }

  // Where a file's data starts in the image, in bytes, as xorriso sees it.
  std::uint64_t DataOffset(const fs::path& image, const std::string& path) {
    const std::string report = Shell("xorriso -no_rc -indev " + Quote(image) + " -find " + Quote("/" + path) +
                                     " -exec report_lba --");
    const std::size_t line = report.find("File data lba:");
    if (line == std::string::npos) return 0;
    std::istringstream fields(report.substr(line + 14));
    std::uint64_t extent = 0, lba = 0;
    char comma = 0;
    fields >> extent >> comma >> lba;
    return lba * 2048;
  }

  fs::path dir_, setups_;
  std::uint64_t progress_done_ = 0, progress_total_ = 0;
  medium::ImageSums sums_;
};

void FlipByte(const fs::path& file, std::uint64_t offset) {
  std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
  stream.seekg(static_cast<std::streamoff>(offset));
  char c = 0;
  stream.get(c);
  stream.seekp(static_cast<std::streamoff>(offset));
  stream.put(static_cast<char>(c ^ 1));
}

// Every folder and file under `root`, with its bytes, as "path\tbytes" lines.
std::vector<std::string> Tree(const fs::path& root) {
  std::vector<std::string> lines;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string path = fs::relative(entry.path(), root).generic_string();
    lines.push_back(entry.is_directory() ? path + "/" : path + "\t" + ReadFile(entry.path()));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST_F(ImageTest, JolietAndRockRidgeTreesHoldTheContent) {
  const medium::Content content = ContentOf(setups_);
  const fs::path image = dir_ / "medio.iso";
  ASSERT_EQ(Write(content, image), "");
  std::string error;
  const auto size = medium::ImageSize(content, error);
  ASSERT_TRUE(size) << error;
  EXPECT_EQ(*size, fs::file_size(image));
  EXPECT_EQ(progress_done_, *size);
  EXPECT_EQ(progress_total_, *size);

  WriteFile(dir_ / "expected/autorun.inf", "[autorun]\r\nopen=instalar.exe\r\n");
  WriteFile(dir_ / "expected/instalar.sha256", sums_.list);
  Shell("cp -r " + Quote(setups_) + "/. " + Quote(dir_ / "expected"));
  for (const bool rock_ridge : {false, true}) {
    SCOPED_TRACE(rock_ridge ? "Rock Ridge" : "Joliet");
    const fs::path out = dir_ / (rock_ridge ? "rr" : "joliet");
    int status = -1;
    const std::string log =
        Shell(std::string("osirrox -no_rc -abort_on FAILURE -rockridge ") + (rock_ridge ? "on" : "off") +
                  " -indev " + Quote(image) + " -extract / " + Quote(out),
              &status);
    ASSERT_EQ(status, 0) << log;
    EXPECT_EQ(Tree(out), Tree(dir_ / "expected"));
    // The list, as sha256sum checks it on the disc, folders on comment lines.
    const std::string checked =
        Shell("cd " + Quote(out) + " && sha256sum --strict -c instalar.sha256", &status);
    EXPECT_EQ(status, 0) << checked;
    EXPECT_NE(checked.find("Install/Orbalix20/setup.exe: OK"), std::string::npos) << checked;
  }
  EXPECT_NE(sums_.list.find("# folder Empty folder\n"), std::string::npos) << sums_.list;

  // Owners, permissions and dates, as Rock Ridge records them.
  const std::string listing = Shell("xorriso -no_rc -indev " + Quote(image) + " -find / -exec lsdl --");
  EXPECT_NE(
      listing.find("-r-xr-xr-x    1 0        0         3145728 Nov 14  2023 '/Install/Orbalix20/setup.exe'"),
      std::string::npos)
      << listing;
  EXPECT_NE(
      listing.find("-r--r--r--    1 0        0            2049 Nov 14  2023 '/Install/Orbalix20/data.cab'"),
      std::string::npos)
      << listing;
  EXPECT_NE(listing.find("dr-xr-xr-x    1 0        0               0 Nov 14  2023 '/Empty folder'"),
            std::string::npos)
      << listing;
  const std::string pvd = Shell("xorriso -no_rc -indev " + Quote(image) + " -pvd_info");
  for (const char* line : {"Volume Id    : ORBALIX", "Volume Set Id: ORBALIX", "App Id       : INSTALAR",
                           "Creation Time: 2023111422132000", "Modif. Time  : 2023111422132000"}) {
    EXPECT_NE(pvd.find(line), std::string::npos) << line << "\n" << pvd;
  }
  // No checksums of libisofs' own.
  const std::string md5 = Shell("xorriso -no_rc -md5 on -indev " + Quote(image) + " -check_md5 FAILURE --");
  EXPECT_NE(md5.find("No session MD5 is recorded"), std::string::npos) << md5;
}

TEST_F(ImageTest, FilesFollowInPathOrder) {
  const medium::Content content = ContentOf(setups_);
  const fs::path image = dir_ / "medio.iso";
  ASSERT_EQ(Write(content, image), "");
  std::uint64_t previous = 0;
  for (const medium::Item& item : content.items) {
    if (item.directory || item.size == 0) continue;
    const std::uint64_t offset = DataOffset(image, item.path);
    EXPECT_GT(offset, previous) << item.path;
    previous = offset;
  }
  // The list last of all, made when every other file was hashed.
  EXPECT_GT(DataOffset(image, "instalar.sha256"), previous);
}

// The image depends on names, bytes and the date alone.
TEST_F(ImageTest, SameContentGivesTheSameBytes) {
  const fs::path reference = dir_ / "reference.iso";
  ASSERT_EQ(Write(ContentOf(setups_), reference), "");
  const std::string expected = ReadFile(reference);

  // A copy: other inodes, another folder.
  ASSERT_EQ(Shell("cp -r " + Quote(setups_) + " " + Quote(dir_ / "copy")), "");
  // Hard links: two names of one file, and a copy with both as links.
  const fs::path linked = dir_ / "linked";
  ASSERT_EQ(Shell("cp -r " + Quote(setups_) + " " + Quote(linked)), "");
  WriteFile(setups_ / "Install/Velsari20/setup.exe", ReadFile(setups_ / "Install/Quendra20/setup.exe"));
  fs::create_directories(linked / "Install/Velsari20");
  fs::create_hard_link(linked / "Install/Quendra20/setup.exe", linked / "Install/Velsari20/setup.exe");
  ASSERT_EQ(Write(ContentOf(setups_), reference), "");
  const std::string with_twin = ReadFile(reference);

  struct Case {
    const char* name;
    fs::path folder;
    const std::string& bytes;
  };
  const Case cases[] = {
      {"a copy made with cp -r", dir_ / "copy", expected},
      {"two hard links, against two files", linked, with_twin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path image = dir_ / "other.iso";
    ASSERT_EQ(Write(ContentOf(c.folder), image), "");
    EXPECT_TRUE(ReadFile(image) == c.bytes);
  }

  // Later, under another umask and time zone.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const mode_t old_umask = umask(077);
  setenv("TZ", "America/New_York", 1);
  tzset();
  const fs::path image = dir_ / "later.iso";
  const std::string error = Write(ContentOf(setups_), image);
  umask(old_umask);
  unsetenv("TZ");
  tzset();
  ASSERT_EQ(error, "");
  EXPECT_TRUE(ReadFile(image) == with_twin);
}

TEST_F(ImageTest, CheckFindsWhatWasWritten) {
  const medium::Content content = ContentOf(setups_);
  const fs::path image = dir_ / "medio.iso";
  ASSERT_EQ(Write(content, image), "");
  std::ofstream(medium::SidecarName(image.string())) << sums_.image << "  medio.iso\n";
  for (const medium::Content* expected : {&content, static_cast<const medium::Content*>(nullptr)}) {
    SCOPED_TRACE(expected != nullptr ? "against what was written" : "against its list and checksum");
    std::uint64_t done = 0, total = 1;
    const medium::CheckResult result =
        medium::CheckImage(image.string(), expected, &sums_, [&](std::uint64_t d, std::uint64_t t) {
          done = d;
          total = t;
        });
    EXPECT_EQ(result.error, "");
    EXPECT_TRUE(result.damaged.empty())
        << result.damaged.front().path << ": " << result.damaged.front().reason;
    EXPECT_EQ(done, total);
  }
}

TEST_F(ImageTest, CheckReportsDamage) {
  const medium::Content content = ContentOf(setups_);
  const fs::path image = dir_ / "medio.iso";
  ASSERT_EQ(Write(content, image), "");
  const std::string good = ReadFile(image);
  const std::string victim = "Install/Orbalix20/data.cab";
  const std::uint64_t data = DataOffset(image, victim);
  ASSERT_GT(data, 0u);

  // One byte of a file's data flipped.
  FlipByte(image, data + 2048);
  for (const medium::Content* expected : {&content, static_cast<const medium::Content*>(nullptr)}) {
    const medium::CheckResult result = medium::CheckImage(image.string(), expected, &sums_, nullptr);
    ASSERT_EQ(result.damaged.size(), 1u) << result.error;
    EXPECT_EQ(result.damaged[0].path, victim);
    EXPECT_EQ(result.damaged[0].reason, "checksum does not match");
    EXPECT_FALSE(result.ok());
  }

  // A byte of the padding at the end: in no file, told by the whole
  // image's checksum, as written and as it lies beside the image.
  WriteFile(image, good);
  FlipByte(image, good.size() - 100);
  EXPECT_EQ(medium::CheckImage(image.string(), &content, &sums_, nullptr).error,
            image.string() + ": the image does not read back as it was written");
  EXPECT_TRUE(medium::CheckImage(image.string(), nullptr, nullptr, nullptr).ok());
  std::ofstream(medium::SidecarName(image.string())) << sums_.image << "  medio.iso\n";
  EXPECT_EQ(medium::CheckImage(image.string(), nullptr, nullptr, nullptr).error,
            image.string() + ": the image's checksum does not match medio.iso.sha256");
  // The checksum beside it as other tools write it, or one that cannot be
  // used: that is told, and the files are checked by the list all the same.
  std::string upper = sums_.image;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const fs::path sidecar = medium::SidecarName(image.string());
  const struct {
    const char* shape;
    std::function<void()> make;
    std::string says;  // "" when it is read and the image found to differ
  } sidecars[] = {
      {"CR LF", [&] { std::ofstream(sidecar) << sums_.image << "  medio.iso\r\n"; }, ""},
      {"upper case", [&] { std::ofstream(sidecar) << upper << "  medio.iso\n"; }, ""},
      {"binary mode", [&] { std::ofstream(sidecar) << sums_.image << " *medio.iso\n"; }, ""},
      {"tagged", [&] { std::ofstream(sidecar) << "SHA256 (medio.iso) = " << sums_.image << "\n"; }, ""},
      {"./NAME", [&] { std::ofstream(sidecar) << sums_.image << "  ./medio.iso\n"; }, ""},
      {"another name", [&] { std::ofstream(sidecar) << sums_.image << "  otro.iso\n"; },
       "has no line for medio.iso"},
      {"a byte-order mark",
       [&] { std::ofstream(sidecar) << "\xEF\xBB\xBF" << sums_.image << "  medio.iso\r\n"; },
       "line 1: begins with a byte-order mark"},
      {"a FIFO", [&] { ::mkfifo(sidecar.c_str(), 0644); }, "is not a plain file"},
      {"a folder", [&] { fs::create_directory(sidecar); }, "is a folder"},
      {"a link to nothing", [&] { fs::create_symlink("nada.sha256", sidecar); }, "leads nowhere"},
  };
  for (const auto& row : sidecars) {
    fs::remove_all(sidecar);
    row.make();
    const medium::CheckResult result = medium::CheckImage(image.string(), nullptr, nullptr, nullptr);
    if (row.says.empty()) {
      EXPECT_EQ(result.error, image.string() + ": the image's checksum does not match medio.iso.sha256")
          << row.shape;
      EXPECT_TRUE(result.damaged.empty()) << row.shape;
    } else {
      EXPECT_EQ(result.error, "") << row.shape;
      ASSERT_EQ(result.damaged.size(), 1u) << row.shape;
      EXPECT_EQ(result.damaged[0].path, "medio.iso.sha256") << row.shape;
      EXPECT_NE(result.damaged[0].reason.find(row.says), std::string::npos)
          << row.shape << ": " << result.damaged[0].reason;
    }
  }
  fs::remove_all(sidecar);
  // A file's byte with the checksum beside the image: the mismatch, and
  // the files hashed one by one to name the damaged one.
  WriteFile(image, good);
  FlipByte(image, data + 2048);
  std::ofstream(medium::SidecarName(image.string())) << sums_.image << "  medio.iso\n";
  const medium::CheckResult by_sidecar = medium::CheckImage(image.string(), nullptr, nullptr, nullptr);
  EXPECT_EQ(by_sidecar.error, image.string() + ": the image's checksum does not match medio.iso.sha256");
  ASSERT_EQ(by_sidecar.damaged.size(), 1u);
  EXPECT_EQ(by_sidecar.damaged[0].path, victim);
  EXPECT_EQ(by_sidecar.damaged[0].reason, "checksum does not match");
  fs::remove(medium::SidecarName(image.string()));

  // Cut short: within the files' data, or a block into what the padding
  // at the end (150 blocks) follows, is told; the padding alone missing, or
  // part of it, as a drive may not read it, is not.
  const struct {
    std::uint64_t size;
    bool whole;
  } cuts[] = {{data + 4096, false},
              {good.size() - 151 * 2048, false},
              {good.size() - 150 * 2048, true},
              {good.size() - 2048, true}};
  for (const auto& cut : cuts) {
    WriteFile(image, good.substr(0, cut.size));
    const medium::CheckResult result = medium::CheckImage(image.string(), nullptr, nullptr, nullptr);
    if (cut.whole) {
      EXPECT_TRUE(result.ok()) << cut.size << ": " << result.error;
    } else {
      EXPECT_NE(result.error.find("cut short"), std::string::npos) << cut.size << ": " << result.error;
    }
  }

  // Not an image at all.
  WriteFile(image, std::string(100000, 'x'));
  EXPECT_EQ(medium::CheckImage(image.string(), nullptr, nullptr, nullptr).error,
            image.string() + " is not a disc image (ISO 9660)");
  EXPECT_EQ(medium::CheckImage((dir_ / "none.iso").string(), nullptr, nullptr, nullptr).error,
            (dir_ / "none.iso").string() + " cannot be read: No such file or directory");
}

TEST_F(ImageTest, CheckComparesWithTheExpectedContent) {
  const medium::Content content = ContentOf(setups_);
  const fs::path image = dir_ / "medio.iso";
  ASSERT_EQ(Write(content, image), "");

  // A hash taken while writing that the file does not read back as, an
  // item not on the image, and one on it that is not expected.
  medium::ImageSums sums = sums_;
  medium::Content expected = content;
  for (std::size_t i = 0; i < expected.items.size(); ++i) {
    if (expected.items[i].path == "Install/Orbalix20/setup.exe")
      sums.files_fast[i] = medium::HexOf("other", medium::Hash::kFast);
  }
  const auto gone = std::find_if(expected.items.begin(), expected.items.end(), [](const medium::Item& item) {
    return item.path == "Install/Quendra20/setup.exe";
  });
  sums.files.erase(sums.files.begin() + (gone - expected.items.begin()));
  sums.files_fast.erase(sums.files_fast.begin() + (gone - expected.items.begin()));
  expected.items.erase(gone);
  medium::Item extra;
  extra.path = "Install/Setup";
  extra.directory = true;
  expected.items.push_back(extra);
  sums.files.emplace_back();
  sums.files_fast.emplace_back();

  const medium::CheckResult result = medium::CheckImage(image.string(), &expected, &sums, nullptr);
  EXPECT_EQ(result.error, "");
  std::vector<std::string> lines;
  for (const medium::Damage& damage : result.damaged) lines.push_back(damage.path + ": " + damage.reason);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Install/Orbalix20/setup.exe: checksum does not match",
                       "Install/Quendra20/setup.exe: is on the medium but not expected",
                       "Install/Setup: missing",
                   }));
}

// A source that is not as listed fails the image, naming it; never a file
// padded with zeros.
TEST_F(ImageTest, SourceNotAsListedFails) {
  struct Case {
    const char* name;
    std::int64_t size_change;
    bool remove;
    std::int64_t mtime_change;
    std::uint64_t inode_change;
    const char* says;
  };
  const Case cases[] = {
      {"grew since it was listed", -1, false, 0, 0,
       "changed while the medium was made: it had 2048 bytes, now 2049"},
      {"shrank since it was listed", 1, false, 0, 0,
       "changed while the medium was made: it had 2050 bytes, now 2049"},
      {"is gone", 0, true, 0, 0, "cannot be read: No such file or directory"},
      {"was written to since it was listed", 0, false, -1, 0,
       "changed while the medium was made: it was written to"},
      {"is another file than was listed", 0, false, 0, 1,
       "changed while the medium was made: another file took its place"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    medium::Content content = ContentOf(setups_);
    medium::Item& item = *std::find_if(content.items.begin(), content.items.end(), [](const medium::Item& i) {
      return i.path == "Install/Orbalix20/data.cab";
    });
    item.size = static_cast<std::uint64_t>(static_cast<std::int64_t>(item.size) + c.size_change);
    if (c.remove) item.source += ".gone";
    item.mtime_ns += c.mtime_change;
    item.inode += c.inode_change;
    const std::string error = Write(content, dir_ / "medio.iso");
    EXPECT_EQ(error, item.source.string() + " (Install/Orbalix20/data.cab) " + c.says);
  }
}

// What the writing hashed is what it wrote: each file's bytes, a large one
// hashed on a thread of its own over several chunks, and the whole image,
// with SHA-256 for the lists and XXH3-128 for the read-back.
TEST_F(ImageTest, WriteHashesWhatItWrote) {
  const std::string large = RandomBytes((9 << 20) + 5, 6);
  WriteFile(setups_ / "Install/Velsari20/data.cab", large);
  const medium::Content content = ContentOf(setups_);
  const fs::path image = dir_ / "medio.iso";
  ASSERT_EQ(Write(content, image), "");
  for (std::size_t i = 0; i < content.items.size(); ++i) {
    const medium::Item& item = content.items[i];
    SCOPED_TRACE(item.path);
    if (item.directory) continue;
    const std::string bytes = item.source.empty() ? item.contents : ReadFile(item.source);
    EXPECT_EQ(sums_.files[i], medium::HexOf(bytes));
    EXPECT_EQ(sums_.files_fast[i], medium::HexOf(bytes, medium::Hash::kFast));
  }
  const std::string written = ReadFile(image);
  EXPECT_EQ(sums_.image, medium::HexOf(written));
  EXPECT_EQ(sums_.image_fast, medium::HexOf(written, medium::Hash::kFast));
}

// The image is put together from large blocks at the places libisofs gives
// the data; it must be the image libisofs writes itself, byte for byte,
// with the same hashes: more small files than there are lanes, a file over
// several chunks, empty files, files the builder makes, and an image that
// ends in the middle of a 4 KiB block and one that does not.
TEST_F(ImageTest, ImageFromLargeBlocksIsLibisofsOwn) {
  for (unsigned i = 0; i < 12; ++i)
    WriteFile(setups_ / "Many" / ("f" + std::to_string(i) + ".cab"), RandomBytes(1000 + 2500 * i, 30 + i));
  WriteFile(setups_ / "Install/Velsari20/data.cab", RandomBytes((9 << 20) + 5, 7));
  WriteFile(setups_ / "Many/empty.txt", "");
  std::set<std::uint64_t> tails;
  for (const char* odd : {"", "x"}) {
    SCOPED_TRACE(std::string("one more byte: ") + odd);
    WriteFile(setups_ / "Many/odd.txt", std::string(2048, 'o') + odd);
    const medium::Content content = ContentOf(setups_);
    const fs::path ours = dir_ / "ours.iso", theirs = dir_ / "theirs.iso";
    ASSERT_EQ(Write(content, ours), "");
    const medium::ImageSums by_blocks = sums_;
    const int fd = open(theirs.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    medium::ImageSums by_library;
    ASSERT_EQ(medium::WriteImageByLibrary(content, fd, by_library), "");
    close(fd);
    const std::string bytes = ReadFile(ours);
    EXPECT_TRUE(bytes == ReadFile(theirs));
    tails.insert(bytes.size() % 4096);
    EXPECT_EQ(by_blocks.files, by_library.files);
    EXPECT_EQ(by_blocks.files_fast, by_library.files_fast);
    EXPECT_EQ(by_blocks.list, by_library.list);
    EXPECT_EQ(by_blocks.image, by_library.image);
    EXPECT_EQ(by_blocks.image_fast, by_library.image_fast);
    EXPECT_EQ(progress_done_, bytes.size());
    EXPECT_EQ(progress_total_, bytes.size());
  }
  // Both kinds of end were made.
  EXPECT_EQ(tails, (std::set<std::uint64_t>{0, 2048}));
}

// More files than the check has lanes, a byte flipped in some of them:
// each damaged one is named, by its list and by what was written alike,
// whichever lane reads it.
TEST_F(ImageTest, CheckFindsDamageInEveryLane) {
  for (unsigned i = 0; i < 20; ++i)
    WriteFile(setups_ / "Many" / ("f" + std::to_string(i) + ".cab"), RandomBytes(5000 + 3000 * i, 10 + i));
  const medium::Content content = ContentOf(setups_);
  const fs::path image = dir_ / "medio.iso";
  ASSERT_EQ(Write(content, image), "");
  std::vector<std::string> victims = {"Many/f0.cab", "Many/f7.cab", "Many/f13.cab", "Many/f19.cab"};
  for (const std::string& victim : victims) {
    const std::uint64_t data = DataOffset(image, victim);
    ASSERT_GT(data, 0u) << victim;
    FlipByte(image, data + 100);
  }
  std::sort(victims.begin(), victims.end());
  for (const medium::Content* expected : {&content, static_cast<const medium::Content*>(nullptr)}) {
    SCOPED_TRACE(expected != nullptr ? "against what was written" : "against its list");
    const medium::CheckResult result = medium::CheckImage(image.string(), expected, &sums_, nullptr);
    std::vector<std::string> damaged;
    for (const medium::Damage& damage : result.damaged) {
      if (damage.path.starts_with("Many/")) damaged.push_back(damage.path);
      EXPECT_EQ(damage.reason, "checksum does not match") << damage.path;
    }
    EXPECT_EQ(damaged, victims);
  }
}

// Where the file system refuses O_DIRECT (ramfs), the sources are read and
// the image written through the page cache: the same image, byte for byte,
// as libisofs writes itself.
TEST(ImageWriteTest, WhereDirectIoIsRefusedTheImageIsTheSame) {
  char name[] = "/tmp/medium_image_ram.XXXXXX";
  ASSERT_NE(mkdtemp(name), nullptr);
  const fs::path dir = name;
  WriteFile(dir / "setups/Install/Orbalix20/setup.exe", RandomBytes((5 << 20) + 7, 8));
  WriteFile(dir / "setups/Docs/leame.txt", RandomBytes(3000, 9));
  fs::create_directories(dir / "ram");
  const std::string ram = (dir / "ram").string();
  int status = -1;
  const std::string output = Shell(
      "unshare --mount --propagation private sh -c 'mount -t ramfs none " + ram + " && cp -r " +
          (dir / "setups").string() + " " + ram + "/setups && (dd if=" + ram +
          "/setups/Docs/leame.txt of=/dev/null iflag=direct 2>/dev/null && echo direct taken; true) && " +
          IMAGE_TOOL " write " + ram + "/setups " + ram + "/ours.iso && " IMAGE_TOOL " write-by-library " +
          ram + "/setups " + ram + "/theirs.iso && cmp " + ram + "/ours.iso " + ram +
          "/theirs.iso && echo same'",
      &status);
  fs::remove_all(dir);
  if (output.find("mount") != std::string::npos || output.find("unshare") != std::string::npos) {
    INSTALAR_SKIP("mount-namespace", "no private mount namespace here: " + output);
  }
  EXPECT_EQ(output, "same\n");
  EXPECT_EQ(status, 0);
}

TEST(ImageWriteTest, FullDiskGivesOneLine) {
  char name[] = "/tmp/medium_image_full.XXXXXX";
  ASSERT_NE(mkdtemp(name), nullptr);
  const fs::path dir = name;
  WriteFile(dir / "setups/big.cab", RandomBytes(3 << 20, 5));
  fs::create_directories(dir / "disk");
  int status = -1;
  // A private mount namespace: the small disk is nobody else's.
  const std::string output =
      Shell("unshare --mount --propagation private sh -c 'mount -t tmpfs -o size=1m none " +
                (dir / "disk").string() + " && exec " IMAGE_TOOL " write " + (dir / "setups").string() + " " +
                (dir / "disk/medio.iso").string() + "'",
            &status);
  fs::remove_all(dir);
  if (output.find("mount") != std::string::npos || output.find("unshare") != std::string::npos) {
    INSTALAR_SKIP("mount-namespace", "no private mount namespace here: " + output);
  }
  EXPECT_EQ(status, 1);
  EXPECT_EQ(output.rfind("no room left for the image: the disk was full after ", 0), 0u) << output;
  EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
}

}  // namespace
