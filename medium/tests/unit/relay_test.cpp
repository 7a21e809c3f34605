#include "medium/src/io/relay.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "medium/src/content/checksum_list.h"
#include "medium/src/folder/hash_files.h"
#include "medium/tests/unit/fixture.h"

namespace medium {
namespace {

namespace fs = std::filesystem;

// Every user sees every chunk, in order, and each chunk still holds what the
// reader put in it: no buffer is filled again before all users gave it back,
// though the reader fills many more chunks than there are buffers.
TEST(Relay, EveryUserSeesEveryChunkInOrderUnchanged) {
  constexpr int kUsers = 3;
  constexpr std::size_t kChunks = 64;
  Relay relay(kUsers, 2);
  ASSERT_TRUE(relay.ok());
  std::thread reader([&] {
    for (std::size_t i = 0; i < kChunks; ++i) {
      Chunk* chunk = relay.Empty();
      ASSERT_NE(chunk, nullptr);
      chunk->item = i;
      chunk->size = 4096;
      std::memset(chunk->data, static_cast<int>(i & 0xff), chunk->size);
      relay.Pass();
    }
    relay.End();
  });
  std::vector<std::vector<std::size_t>> seen(kUsers);
  std::vector<int> spoiled(kUsers, 0);
  std::vector<std::thread> users;
  for (int u = 0; u < kUsers; ++u) {
    users.emplace_back([&, u] {
      while (const Chunk* chunk = relay.Next(u)) {
        seen[static_cast<std::size_t>(u)].push_back(chunk->item);
        for (std::size_t b = 0; b < chunk->size; ++b) {
          if (static_cast<unsigned char>(chunk->data[b]) != (chunk->item & 0xff)) {
            ++spoiled[static_cast<std::size_t>(u)];
            break;
          }
        }
      }
    });
  }
  for (auto& user : users) user.join();
  reader.join();
  std::vector<std::size_t> all(kChunks);
  for (std::size_t i = 0; i < kChunks; ++i) all[i] = i;
  for (int u = 0; u < kUsers; ++u) {
    EXPECT_EQ(seen[static_cast<std::size_t>(u)], all) << "user " << u;
    EXPECT_EQ(spoiled[static_cast<std::size_t>(u)], 0) << "user " << u;
  }
}

// A user that fails stops the reader, even one waiting for a free buffer,
// and the other users, even one waiting for a chunk.
TEST(Relay, StopReleasesTheReaderAndTheOtherUsers) {
  Relay relay(2, 2);
  ASSERT_TRUE(relay.ok());
  std::size_t passed = 0;
  std::thread reader([&] {
    while (Chunk* chunk = relay.Empty()) {
      chunk->item = passed++;
      relay.Pass();
    }
  });
  // User 1 takes nothing, so the reader soon waits for a buffer; user 0
  // takes one chunk, then fails.
  ASSERT_NE(relay.Next(0), nullptr);
  std::thread other([&] {
    while (relay.Next(1) != nullptr) {
    }
  });
  relay.Stop();
  reader.join();
  other.join();
  EXPECT_TRUE(relay.stopped());
  EXPECT_EQ(relay.Next(0), nullptr);
  EXPECT_EQ(relay.Empty(), nullptr);
}

// A buffer of any size is aligned for a direct read, every byte of it can be
// filled, and a large one, mapped on its own, is unmapped whole when given
// back: no page of it, first or last, stays mapped.
TEST(NewAligned, AlignedWholeAndGivenBackWhole) {
  const long page = ::sysconf(_SC_PAGESIZE);
  for (const std::size_t size : {kDirectAlign, std::size_t{1} << 20, std::size_t{2} << 20,
                                 (std::size_t{3} << 20) + kDirectAlign, kChunk, kChunk * 3}) {
    SCOPED_TRACE(size);
    AlignedBuffer buffer = NewAligned(size);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.get()) % kDirectAlign, 0u);
    std::memset(buffer.get(), 0x5a, size);
    EXPECT_EQ(buffer[size - 1], 0x5a);
    if (size < (std::size_t{2} << 20)) continue;
    char* first = buffer.get();
    char* last = first + (size - 1) / static_cast<std::size_t>(page) * static_cast<std::size_t>(page);
    unsigned char resident = 0;
    ASSERT_EQ(::mincore(first, 1, &resident), 0);
    ASSERT_EQ(::mincore(last, 1, &resident), 0);
    buffer.reset();
    errno = 0;
    EXPECT_EQ(::mincore(first, 1, &resident), -1);
    EXPECT_EQ(errno, ENOMEM);
    errno = 0;
    EXPECT_EQ(::mincore(last, 1, &resident), -1);
    EXPECT_EQ(errno, ENOMEM);
  }
}

// A folder's files read back past the page cache: each one's hash, or why
// there is none; a FIFO in a file's place is not waited on.
TEST(HashFiles, HashesEachFileOrSaysWhyNot) {
  medium_test::TempFolder temp;
  const fs::path root = fs::canonical(temp.path());
  // Over three chunks, and not a whole number of blocks.
  const std::string big = std::string(kChunk * 3 + 1234, 'b') + "fin";
  temp.Write("m/Install/big.cab", big);
  temp.Write("m/empty.txt", "");
  temp.Write("m/a.txt", "a");
  temp.Write("outside.txt", "outside");
  fs::create_directories(root / "m/folder");
  fs::create_symlink(root / "outside.txt", root / "m/link.txt");
  fs::create_directory_symlink(root, root / "m/up");
  ASSERT_EQ(::mkfifo((root / "m/fifo").c_str(), 0644), 0);

  std::vector<FileToHash> files;
  for (const char* path : {"Install/big.cab", "empty.txt", "missing.txt", "folder", "link.txt",
                           "up/outside.txt", "../outside.txt", "fifo", "a.txt"}) {
    files.emplace_back(path);
  }
  const int dir = ::open((root / "m").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  std::uint64_t reported = 0;
  HashFiles(dir, files, [&](std::uint64_t done, std::uint64_t) {
    EXPECT_GE(done, reported);
    reported = done;
  });
  ::close(dir);
  EXPECT_EQ(reported, big.size() + 1);

  EXPECT_EQ(files[0].hex, HexOf(big));
  EXPECT_EQ(files[0].size, big.size());
  EXPECT_EQ(files[1].hex, HexOf(""));
  EXPECT_EQ(files[2].open_error, ENOENT);
  EXPECT_EQ(files[3].problem, "is not a file");
  EXPECT_EQ(files[4].open_error, ELOOP);
  EXPECT_NE(files[5].open_error, 0);
  EXPECT_NE(files[6].open_error, 0);
  EXPECT_EQ(files[7].problem, "is not a file");
  EXPECT_EQ(files[8].hex, HexOf("a"));
  for (std::size_t i = 2; i < 8; ++i) EXPECT_EQ(files[i].hex, "") << files[i].path;
}

// Files handed over as they are written are flushed, read back and hashed;
// a file gone from its place by then is told, not waited on.
TEST(ReadBack, HashesEachFileHandedOver) {
  medium_test::TempFolder temp;
  const fs::path root = fs::canonical(temp.path());
  const std::string big = std::string(kChunk + 5, 'x');
  const int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  {
    ReadBack read_back(dir, 4);
    // Written and closed, as the copy hands them over.
    const auto written = [&](const char* name, const std::string& bytes) {
      const int fd = ::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
      ::close(fd);
      return name;
    };
    read_back.Add(0, written("big.cab", big));
    read_back.Add(2, written("empty.txt", ""));
    written("gone.txt", "gone");
    ASSERT_EQ(::unlinkat(dir, "gone.txt", 0), 0);
    read_back.Add(3, "gone.txt");
    read_back.Finish();
    const auto& files = read_back.files();
    EXPECT_EQ(files[0].hex, HexOf(big));
    EXPECT_EQ(files[1].path, "") << "never handed over";
    EXPECT_EQ(files[2].hex, HexOf(""));
    EXPECT_EQ(files[3].open_error, ENOENT);
  }
  ::close(dir);
}

}  // namespace
}  // namespace medium
