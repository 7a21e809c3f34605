#include "medium/src/folder/folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "medium/src/check/folder_check.h"
#include "medium/src/content/scan.h"
#include "medium/src/content/source.h"
#include "medium/src/io/io.h"
#include "medium/src/io/place.h"
#include "medium/src/io/relay.h"
#include "medium/tests/unit/fixture.h"
#include "tests/skip.h"

namespace medium {
namespace {

namespace fs = std::filesystem;

// What `folder`/setups holds, with a launcher beside it.
Content ContentOf(const fs::path& folder) {
  Scan scan = ScanSetups(fs::canonical(folder / "setups"));
  Item launcher;
  launcher.source = folder / "instalar.exe";
  std::ofstream(launcher.source, std::ios::binary) << "MZ launcher";
  struct stat s = {};
  ::stat(launcher.source.c_str(), &s);
  NoteSource(launcher, s);
  return MakeContent(std::move(scan.items), launcher, 1700000000, "ORBALIX");
}

// What the setups folder of `temp` holds, with a launcher.
Content ContentOfSetups(const medium_test::TempFolder& temp) { return ContentOf(temp.path()); }

Content SmallContent(const medium_test::TempFolder& temp) {
  for (const char* setup : kExpectedSetups) temp.Write(std::string("setups/") + setup, setup);
  temp.Write("setups/Docs/datos.txt", std::string(3 << 20, 'd') + "fin");
  fs::create_directories(temp.path() / "setups/Docs/vacía");
  return ContentOfSetups(temp);
}

void Flip(const fs::path& file, std::streamoff at) {
  std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
  stream.seekg(at);
  const char byte = static_cast<char>(stream.get() ^ 1);
  stream.seekp(at);
  stream.put(byte);
}

TEST(WriteFolder, ANewFolderHoldsTheContentAndItsChecksums) {
  medium_test::TempFolder temp;
  const Content content = SmallContent(temp);
  const fs::path usb = fs::canonical(temp.path()) / "usb";
  const FolderPlan plan = PlanFolder(usb, "usb", false);
  ASSERT_EQ(plan.error, "");
  EXPECT_EQ(plan.mode, FolderMode::kNew);
  ASSERT_EQ(WriteFolder(content, usb, "usb", plan), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(usb / "Install/Setup/setup.exe"));
  EXPECT_TRUE(fs::exists(usb / kChecksumList));
  // Nothing else beside it: the temporary became the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 3);

  const int dir = ::open(usb.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string error;
  const ProgressFn quiet = [](std::uint64_t, std::uint64_t) {};
  EXPECT_TRUE(CheckFolderSums(dir, quiet, error).empty());
  EXPECT_EQ(error, "");
  EXPECT_TRUE(VerifyFolder(content, dir, quiet).empty());

  // A byte changed deep in a file, and a file gone: each named.
  Flip(usb / "Docs/datos.txt", 2 << 20);
  fs::remove(usb / "Install/Quendra20/setup.exe");
  auto damaged = CheckFolderSums(dir, quiet, error);
  ASSERT_EQ(damaged.size(), 2u);
  EXPECT_EQ(damaged[0].path, "Docs/datos.txt");
  EXPECT_EQ(damaged[0].reason, "checksum does not match");
  EXPECT_EQ(damaged[1].path, "Install/Quendra20/setup.exe");
  EXPECT_EQ(damaged[1].reason, "missing");
  damaged = VerifyFolder(content, dir, quiet);
  ASSERT_EQ(damaged.size(), 2u);
  EXPECT_EQ(damaged[0].reason, "differs from its source");
  ::close(dir);
}

// The copy keeps a sparse file's holes as holes, wherever they lie and
// however long (over a chunk, at the start, at the end), and lists the hash
// of the bytes it reads as, zeros included.
TEST(WriteFolder, HolesStayHolesAndAreHashedAsZeros) {
  medium_test::TempFolder temp;
  for (const char* setup : kExpectedSetups) temp.Write(std::string("setups/") + setup, setup);
  const fs::path sparse = temp.path() / "setups/Docs/sparse.cab";
  fs::create_directories(sparse.parent_path());
  constexpr off_t kMiB = 1 << 20;
  {
    const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // A hole of 9 MiB first, data, a hole of 6 MiB, data, a hole at the end.
    ASSERT_EQ(::pwrite(fd, "data one", 8, 9 * kMiB), 8);
    ASSERT_EQ(::pwrite(fd, "data two", 8, 15 * kMiB + 8), 8);
    ASSERT_EQ(::ftruncate(fd, 23 * kMiB), 0);
    ::close(fd);
  }
  const Content content = ContentOfSetups(temp);
  const fs::path usb = fs::canonical(temp.path()) / "usb";
  ASSERT_EQ(WriteFolder(content, usb, "usb", PlanFolder(usb, "usb", false)), std::vector<std::string>{});

  const auto bytes_of = [](const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  const std::string original = bytes_of(sparse);
  ASSERT_EQ(original.size(), static_cast<std::size_t>(23 * kMiB));
  EXPECT_TRUE(bytes_of(usb / "Docs/sparse.cab") == original);
  struct stat copied = {};
  ASSERT_EQ(::stat((usb / "Docs/sparse.cab").c_str(), &copied), 0);
  EXPECT_LT(copied.st_blocks * 512, 4 * kMiB) << "the holes were filled";
  const std::string list = bytes_of(usb / kChecksumList);
  EXPECT_NE(list.find(FileLine(HexOf(original), "Docs/sparse.cab")), std::string::npos) << list;
}

// A shell command's standard output, without its last newline; "" when
// it fails.
std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  if (::pclose(pipe) != 0) return "";
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// How `folder`'s file system answers a read or write past the page cache:
// "at open" (the open refused), "at the first write" (a block of 4 KiB
// refused), or "taken".
std::string DirectRefused(const fs::path& folder) {
  const fs::path probe = folder / "probe";
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_DIRECT | O_CLOEXEC, 0644);
  std::string answer = "at open";
  if (fd >= 0) {
    void* block = std::aligned_alloc(4096, 4096);
    std::memset(block, 0, 4096);
    answer = ::pwrite(fd, block, 4096, 0) == 4096 ? "taken" : "at the first write";
    std::free(block);
    ::close(fd);
  }
  fs::remove(probe);
  return answer;
}

// Where the file system refuses to read or write past the page cache,
// whether when a file is opened or only at its first read or write, the
// copy, its read-back and a later check go through the page cache: each
// file lands whole, and a byte changed on the medium is found. The setups
// lie there too, so that their reading falls back as well.
TEST(WriteFolder, CopiesAndChecksWhereDirectIoIsRefused) {
  medium_test::TempFolder temp;
  const fs::path root = fs::canonical(temp.path());
  // Not zeros, which a read that lost its place could still give.
  const auto bytes = [](std::size_t size, unsigned seed) {
    std::string out(size, '\0');
    for (auto& byte : out) byte = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
    return out;
  };
  const std::map<std::string, std::string> files = {
      {"Docs/vacio.txt", ""},
      {"Docs/corto.txt", "corto"},
      // Over the size read past the page cache, in 4 KiB blocks but not
      // 16 KiB ones; over two chunks, ending off a block.
      {"Docs/uno.cab", bytes((1 << 20) + 4096, 1)},
      {"Docs/dos.cab", bytes(2 * kChunk + 4096 + 3, 2)},
  };
  struct Row {
    const char* name;
    // "" or why its file system cannot be had here, with what it needs.
    std::function<std::string(const fs::path&, std::string&)> mount;
    const char* refused;  // as DirectRefused() tells
  };
  const bool namespaced = instalar_test::EnterOwnMountNamespace();
  std::string loop;
  const Row rows[] = {
      {"a file system that takes direct I/O", [](const fs::path&, std::string&) { return std::string(); },
       "taken"},
      {"ramfs",
       [&](const fs::path& at, std::string& need) {
         need = "mount-namespace";
         if (!namespaced) return std::string("no mount namespace of its own here");
         return ::mount("ramfs", at.c_str(), "ramfs", 0, nullptr) == 0 ? ""
                                                                       : Errno("ramfs cannot be mounted");
       },
       "at open"},
      {"ext4 of 16 KiB blocks on a device of 16 KiB sectors",
       [&](const fs::path& at, std::string& need) {
         need = "loop";
         if (!namespaced) return std::string("no mount namespace of its own here");
         const fs::path image = root / "ext4.img";
         std::ofstream(image).close();
         fs::resize_file(image, 64 << 20);
         loop = Output("losetup -f --show --sector-size 16384 '" + image.string() + "' 2>/dev/null");
         if (loop.empty()) return std::string("no loop device of 16 KiB sectors here");
         need = "ext4-16k-blocks";
         if (Output("mkfs.ext4 -F -q -b 16384 " + loop + " >/dev/null 2>&1 && echo made") != "made")
           return std::string("mkfs.ext4 cannot make one here");
         if (::mount(loop.c_str(), at.c_str(), "ext4", 0, nullptr) != 0)
           return Errno("this kernel mounts no ext4 of blocks larger than its pages");
         return std::string();
       },
       "at the first write"},
  };
  for (const Row& row : rows) {
    const fs::path place = root / "fs";
    fs::create_directory(place);
    // Let go of however the row ends.
    struct Unmount {
      const fs::path& place;
      std::string& loop;
      ~Unmount() {
        ::umount2(place.c_str(), MNT_DETACH);
        if (!loop.empty()) Output("losetup -d " + loop);
        loop.clear();
        fs::remove_all(place);
      }
    } unmount{place, loop};
    std::string need;
    const std::string missing = row.mount(place, need);
    if (!missing.empty()) INSTALAR_SKIP(need.c_str(), row.name + std::string(": ") + missing);
    EXPECT_EQ(DirectRefused(place), row.refused) << row.name;
    for (const char* setup : kExpectedSetups)
      medium_test::TempFolder::WriteAt(place / "setups" / setup, setup);
    for (const auto& [path, held] : files) medium_test::TempFolder::WriteAt(place / "setups" / path, held);
    const Content content = ContentOf(place);
    const fs::path usb = place / "usb";
    EXPECT_EQ(WriteFolder(content, usb, "usb", PlanFolder(usb, "usb", false)), std::vector<std::string>{})
        << row.name;
    for (const auto& [path, held] : files) {
      std::ifstream in(usb / path, std::ios::binary);
      EXPECT_TRUE(std::string((std::istreambuf_iterator<char>(in)), {}) == held) << row.name << ": " << path;
    }
    const int dir = ::open(usb.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const ProgressFn quiet = [](std::uint64_t, std::uint64_t) {};
    std::string error;
    EXPECT_TRUE(CheckFolderSums(dir, quiet, error).empty()) << row.name;
    Flip(usb / "Docs/dos.cab", static_cast<std::streamoff>(kChunk + 1));
    const auto damaged = CheckFolderSums(dir, quiet, error);
    ::close(dir);
    EXPECT_EQ(error, "") << row.name;
    ASSERT_EQ(damaged.size(), 1u) << row.name;
    EXPECT_EQ(damaged[0].path, "Docs/dos.cab") << row.name;
    EXPECT_EQ(damaged[0].reason, "checksum does not match") << row.name;
  }
}

// --force replaces an earlier medium and nothing else: a folder that holds
// anything the medium's list does not name is refused, all of it listed.
TEST(PlanFolder, ForceReplacesOnlyAnEarlierMedium) {
  medium_test::TempFolder temp;
  const Content content = SmallContent(temp);
  const fs::path root = fs::canonical(temp.path());
  const fs::path usb = root / "usb";
  ASSERT_EQ(WriteFolder(content, usb, "usb", PlanFolder(usb, "usb", false)), std::vector<std::string>{});
  const auto append = [](const fs::path& file, const std::string& line) {
    std::ofstream(file, std::ios::app) << line;
  };
  struct Row {
    const char* name;
    std::function<void(const fs::path&)> arrange;
    // What the refusal names, one each; none when it is replaced.
    std::vector<std::string> named;
  };
  const Row rows[] = {
      {"an earlier medium", [](const fs::path&) {}, {}},
      {"an empty folder", [](const fs::path& f) { fs::remove_all(f), fs::create_directory(f); }, {}},
      {"a stick's files and no medium",
       [](const fs::path& f) {
         fs::remove_all(f);
         fs::create_directories(f / "Fotos");
         std::ofstream(f / "Fotos/a.jpg") << "jpg";
         std::ofstream(f / "carta.txt") << "carta";
       },
       {"Fotos/", "carta.txt"}},
      {"a medium with a file of the user's deep in it",
       [](const fs::path& f) { std::ofstream(f / "Install/Orbalix20/mío.txt") << "mío"; },
       {"Install/Orbalix20/mío.txt"}},
      {"a medium with a folder of the user's",
       [](const fs::path& f) { fs::create_directories(f / "Docs/vacía/Fotos"); },
       {"Docs/vacía/Fotos/"}},
      {"a medium whose list was emptied",
       [](const fs::path& f) { std::ofstream(f / kChecksumList, std::ios::trunc); },
       {"Docs/", "Install/"}},
      {"a listed file that is a link",
       [&](const fs::path& f) {
         fs::remove(f / "Docs/datos.txt");
         fs::create_symlink(root / "setups", f / "Docs/datos.txt");
       },
       {"Docs/datos.txt"}},
      // A list this command could not have written makes nothing there
      // part of a medium.
      {"a list naming what lies outside",
       [&](const fs::path& f) {
         append(f / kChecksumList, "00000000000000000000000000000000  ../fuera.txt\n");
       },
       {"Docs/", "Install/", "autorun.inf", "instalar.exe"}},
      {"a list as sha256sum writes it, naming the user's files",
       [](const fs::path& f) {
         fs::remove_all(f);
         fs::create_directories(f / "Fotos");
         std::ofstream(f / "Fotos/a.jpg") << "jpg";
         std::ofstream(f / "instalar.exe") << "MZ";
         std::ofstream(f / "autorun.inf") << "[autorun]";
         std::ofstream(f / kChecksumList)
             << FileLine(HexOf("jpg"), "Fotos/a.jpg") << FileLine(HexOf("MZ"), "instalar.exe")
             << FileLine(HexOf("[autorun]"), "autorun.inf");
       },
       {"Fotos/", "autorun.inf", "instalar.exe"}},
      // Its own files as they were written, or they are the user's now.
      {"a medium with a listed file rewritten, its size kept",
       [](const fs::path& f) { Flip(f / "Docs/datos.txt", 5); },
       {"Docs/datos.txt: changed since the medium was written"}},
      {"a medium with a listed file cut short",
       [](const fs::path& f) { fs::resize_file(f / "Install/Setup/setup.exe", 1); },
       {"Install/Setup/setup.exe: changed since the medium was written"}},
      // A line of the list changed by hand: the list is no longer the one
      // written, and vouches for nothing.
      {"a medium with its launcher's line changed",
       [&](const fs::path& f) {
         std::ifstream list(f / kChecksumList);
         std::string text(std::istreambuf_iterator<char>(list), {});
         const auto at = text.find("  instalar.exe");
         text[at - 1] = text[at - 1] == '0' ? '1' : '0';
         std::ofstream(f / kChecksumList, std::ios::trunc) << text;
       },
       {"Docs/", "Install/", "autorun.inf", "instalar.exe"}},
      // Resealed by hand: the list is taken as written, and the launcher as
      // changed since.
      {"a medium with its launcher's line changed, and its list sealed again",
       [&](const fs::path& f) {
         std::ifstream list(f / kChecksumList);
         std::string text(std::istreambuf_iterator<char>(list), {});
         text = text.substr(0, text.rfind('#'));
         const auto at = text.find("  instalar.exe");
         text[at - 1] = text[at - 1] == '0' ? '1' : '0';
         std::ofstream(f / kChecksumList, std::ios::trunc) << Sealed(text);
       },
       {"instalar.exe: changed since the medium was written"}},
      // Named like a temporary of ours, but inside the folder: the user's.
      {"a folder of the user's named like our temporary",
       [](const fs::path& f) {
         fs::remove_all(f);
         fs::create_directories(f / ".copy.instalar-tmp.Fotos1");
         std::ofstream(f / ".copy.instalar-tmp.Fotos1/verano.jpg") << "jpg";
       },
       {".copy.instalar-tmp.Fotos1/"}},
      {"an earlier medium with a file named like our temporary",
       [](const fs::path& f) { std::ofstream(f / ".copy.instalar-tmp.ABCDEF") << "mío"; },
       {".copy.instalar-tmp.ABCDEF"}},
  };
  for (const Row& row : rows) {
    fs::remove_all(root / "copy");
    fs::copy(usb, root / "copy", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    row.arrange(root / "copy");
    std::ofstream(root / "fuera.txt") << "fuera";
    const FolderPlan plan = PlanFolder(root / "copy", "copy", true);
    if (row.named.empty()) {
      EXPECT_EQ(plan.error, "") << row.name;
      EXPECT_EQ(plan.mode, FolderMode::kReplace) << row.name;
      continue;
    }
    EXPECT_NE(plan.error.find("--force replaces only a medium"), std::string::npos) << row.name << plan.error;
    for (const auto& path : row.named)
      EXPECT_NE(plan.error.find("\n  " + path + "\n"), std::string::npos) << row.name << ": " << plan.error;
    // Without --force, only told that it exists.
    EXPECT_NE(PlanFolder(root / "copy", "copy", false).error.find("use --force"), std::string::npos);
    // Changed files of its own are replaced when the publisher says so;
    // what is not of it, never.
    const bool only_changed = std::all_of(row.named.begin(), row.named.end(), [](const std::string& line) {
      return line.ends_with(kChangedSinceWritten);
    });
    EXPECT_EQ(PlanFolder(root / "copy", "copy", true, true).error.empty(), only_changed) << row.name;
  }
  EXPECT_TRUE(fs::exists(root / "fuera.txt"));
}

// Every path below `dir` with its inode and, for a file, its bytes: equal
// only when nothing there was changed, added or replaced.
std::map<std::string, std::string> TreeOf(const fs::path& dir) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    std::string& held = tree[entry.path().lexically_relative(dir).string()];
    struct stat s = {};
    ::lstat(entry.path().c_str(), &s);
    held = std::to_string(s.st_ino);
    if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      held += ":" + std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return tree;
}

// The target is judged again when the medium is put in place: what was
// saved into it after the plan was made (at its top or deeper, a file or a
// folder, a file of the earlier medium written to or replaced) is kept, the
// target is left as it was, and the run fails naming it. A folder is
// swapped; a stick's root (a mount point) has its top entries swapped.
TEST(WriteFolder, KeepsWhatWasSavedIntoTheTargetMeanwhile) {
  medium_test::TempFolder temp;
  const Content content = SmallContent(temp);
  const fs::path root = fs::canonical(temp.path());
  ASSERT_EQ(WriteFolder(content, root / "usb", "usb", PlanFolder(root / "usb", "usb", false)),
            std::vector<std::string>{});
  const auto write = [](const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::app) << bytes;
  };
  struct Row {
    const char* name;
    bool earlier;  // the target holds an earlier medium (--force), else empty
    std::function<void(const fs::path&)> save;
    const char* named;
  };
  const Row rows[] = {
      // Nothing saved: the medium takes its place.
      {"nothing saved into an empty folder", false, [](const fs::path&) {}, nullptr},
      {"nothing saved beside an earlier medium", true, [](const fs::path&) {}, nullptr},
      {"a file saved into an empty folder", false, [&](const fs::path& t) { write(t / "notas.txt", "n"); },
       "notas.txt"},
      {"a folder saved into an empty folder", false,
       [&](const fs::path& t) { write(t / "Trabajo/informe.odt", "i"); }, "Trabajo/"},
      {"a file saved beside an earlier medium", true, [&](const fs::path& t) { write(t / "foto.jpg", "f"); },
       "foto.jpg"},
      {"a folder saved beside an earlier medium", true,
       [&](const fs::path& t) { write(t / "Trabajo/informe.odt", "i"); }, "Trabajo/"},
      {"a file saved two levels into an earlier medium", true,
       [&](const fs::path& t) { write(t / "Install/Orbalix20/nota.txt", "n"); },
       "Install/Orbalix20/nota.txt"},
      {"a folder saved into an earlier medium's folder", true,
       [&](const fs::path& t) { write(t / "Docs/vacía/Fotos/a.jpg", "a"); }, "Docs/vacía/Fotos/"},
      {"a file of the earlier medium written to", true,
       [&](const fs::path& t) { write(t / "Docs/datos.txt", "más"); }, "Docs/datos.txt"},
      {"a file of the earlier medium replaced", true,
       [&](const fs::path& t) {
         fs::remove(t / "Install/Setup/setup.exe");
         write(t / "Install/Setup/setup.exe", "otro");
       },
       "Install/Setup/setup.exe"},
  };
  const bool namespaced = instalar_test::EnterOwnMountNamespace();
  for (const bool stick : {false, true}) {
    // The folder's cases have run; a stick's root needs a mount of its own.
    if (stick && !namespaced)
      INSTALAR_SKIP("mount-namespace", "no mount namespace of its own here: a stick's root is not tried");
    for (const Row& row : rows) {
      const std::string name = std::string(stick ? "a stick's root, " : "a folder, ") + row.name;
      const fs::path target = root / "t";
      fs::remove_all(target);
      fs::create_directory(target);
      if (stick) {
        ASSERT_EQ(::mount("tmpfs", target.c_str(), "tmpfs", 0, "size=64m"), 0) << name;
      }
      if (row.earlier) fs::copy(root / "usb", target, fs::copy_options::recursive);
      const FolderPlan plan = PlanFolder(target, "t", row.earlier);
      ASSERT_EQ(plan.error, "") << name;
      EXPECT_EQ(plan.mode, stick ? FolderMode::kInto : FolderMode::kReplace) << name;
      row.save(target);
      const auto before = TreeOf(target);
      const auto failed = WriteFolder(content, target, "t", plan);
      if (row.named == nullptr) {
        EXPECT_EQ(failed, std::vector<std::string>{}) << name;
        auto written = TreeOf(target), made = TreeOf(root / "usb");
        for (auto* tree : {&written, &made}) {
          for (auto& [path, held] : *tree) {
            const auto colon = held.find(':');
            held = colon == std::string::npos ? "a folder" : held.substr(colon + 1);
          }
        }
        EXPECT_EQ(written, made) << name;
        if (stick) ::umount2(target.c_str(), MNT_DETACH);
        continue;
      }
      std::string told;
      for (const auto& line : failed) told += line + "\n";
      EXPECT_NE(told.find("t changed while the medium was written"), std::string::npos) << name << told;
      EXPECT_NE(told.find("\n  " + std::string(row.named) + "\n"), std::string::npos) << name << told;
      EXPECT_EQ(TreeOf(target), before) << name;
      for (const fs::path& folder : {root, target}) {
        for (const auto& entry : fs::directory_iterator(folder)) {
          EXPECT_FALSE(IsTemporaryName("t", entry.path().filename().string())) << name << entry.path();
        }
      }
      if (stick) ::umount2(target.c_str(), MNT_DETACH);
    }
  }
}

// A check trusts nothing on the medium: each change below is found, named
// by its path, whatever the list says.
TEST(CheckFolderSums, TrustsNothingOnTheMedium) {
  medium_test::TempFolder temp;
  const Content content = SmallContent(temp);
  const fs::path root = fs::canonical(temp.path());
  const fs::path usb = root / "usb";
  ASSERT_EQ(WriteFolder(content, usb, "usb", PlanFolder(usb, "usb", false)), std::vector<std::string>{});
  std::ofstream(root / "fuera.txt") << "fuera";
  const auto list_line = [&](const std::string& path, const fs::path& file) {
    const std::string hex = [&] {
      std::ifstream in(file, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), {});
      FileSum sum;
      sum.Add(bytes.data(), bytes.size());
      return sum.Hex();
    }();
    std::ofstream(usb.parent_path() / "copy" / kChecksumList, std::ios::app) << FileLine(hex, path);
  };
  struct Row {
    const char* name;
    std::function<void(const fs::path&)> arrange;
    std::string path;    // named
    std::string reason;  // part of what is said of it
  };
  const Row rows[] = {
      {"the list emptied, a byte of a setup changed",
       [](const fs::path& f) {
         std::ofstream(f / kChecksumList, std::ios::trunc);
         Flip(f / "Install/Setup/setup.exe", 1);
       },
       "Install/", "not in its checksum list"},
      {"an extra file beside a setup",
       [](const fs::path& f) { std::ofstream(f / "Install/Orbalix20/setup.dll") << "dll"; },
       "Install/Orbalix20/setup.dll", "not in its checksum list"},
      {"an extra file at the top", [](const fs::path& f) { std::ofstream(f / "autorun.exe") << "MZ"; },
       "autorun.exe", "not in its checksum list"},
      {"an extra folder", [](const fs::path& f) { fs::create_directory(f / "Extra"); }, "Extra/",
       "not in its checksum list"},
      {"an empty folder gone", [](const fs::path& f) { fs::remove(f / "Docs/vacía"); }, "Docs/vacía/",
       "missing"},
      {"a line leading out of the medium",
       [&](const fs::path&) { list_line("../fuera.txt", root / "fuera.txt"); }, kChecksumList,
       "outside the medium"},
      {"a line with an absolute path",
       [&](const fs::path&) { list_line(root / "fuera.txt", root / "fuera.txt"); }, kChecksumList,
       "outside the medium"},
      {"a listed folder turned into a link out",
       [&](const fs::path& f) {
         fs::remove_all(f / "Docs");
         fs::create_directory_symlink(usb / "Docs", f / "Docs");
       },
       "Docs/datos.txt", "through a link"},
      {"a line repeated", [&](const fs::path& f) { list_line("autorun.inf", f / "autorun.inf"); },
       kChecksumList, "listed twice"},
      {"the launcher left out of the list",
       [](const fs::path& f) {
         std::ifstream in(f / kChecksumList);
         std::string kept, line;
         while (std::getline(in, line)) {
           if (!line.ends_with("  instalar.exe")) kept += line + "\n";
         }
         std::ofstream(f / kChecksumList, std::ios::trunc) << kept;
       },
       "instalar.exe", "checksum list"},
  };
  const ProgressFn quiet = [](std::uint64_t, std::uint64_t) {};
  for (const Row& row : rows) {
    fs::remove_all(root / "copy");
    fs::copy(usb, root / "copy", fs::copy_options::recursive);
    row.arrange(root / "copy");
    const int dir = ::open((root / "copy").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string error;
    const auto damaged = CheckFolderSums(dir, quiet, error);
    ::close(dir);
    EXPECT_EQ(error, "") << row.name;
    const bool named = std::any_of(damaged.begin(), damaged.end(), [&](const Damage& damage) {
      return damage.path == row.path && damage.reason.find(row.reason) != std::string::npos;
    });
    std::string told;
    for (const auto& damage : damaged) told += "\n  " + damage.path + ": " + damage.reason;
    EXPECT_TRUE(named) << row.name << ":" << told;
  }
}

TEST(CheckFolderSums, AFolderWithoutAListSaysWhatToDo) {
  medium_test::TempFolder temp;
  const int dir = ::open(temp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string error;
  const auto no_progress = [](std::uint64_t, std::uint64_t) {};
  EXPECT_TRUE(CheckFolderSums(dir, no_progress, error).empty());
  EXPECT_NE(error.find("--setups DIR"), std::string::npos) << error;
  ::close(dir);
}

}  // namespace

// This machine's kernel may mount no FAT, so the limit itself is tested here.
TEST(TooBigForFat, FilesOfFourGibibytesOrMore) {
  Content content;
  const auto add = [&content](const char* path, std::uint64_t size, bool directory = false) {
    Item item;
    item.path = path;
    item.size = size;
    item.directory = directory;
    content.items.push_back(item);
  };
  add("Docs", 8ull << 30, true);
  add("Docs/justo.cab", (4ull << 30) - 1);
  add("Docs/grande.cab", 4ull << 30);
  add("Docs/enorme.cab", 6ull << 30);
  const auto big = TooBigForFat(content);
  ASSERT_EQ(big.size(), 2u);
  EXPECT_TRUE(big[0].starts_with("Docs/grande.cab ("));
  EXPECT_TRUE(big[1].starts_with("Docs/enorme.cab ("));
  EXPECT_FALSE(OnFat(fs::temp_directory_path()));
}

}  // namespace medium
