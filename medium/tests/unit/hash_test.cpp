// The two hashes, and files hashed in as many lanes as there are cores.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "medium/src/content/checksum_list.h"
#include "medium/src/folder/hash_files.h"
#include "medium/src/io/relay.h"
#include "medium/tests/unit/fixture.h"

namespace medium {
namespace {

namespace fs = std::filesystem;

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xff);
  return bytes;
}

// Each hash as its own tools print it, whether the bytes come at once or
// piece by piece.
TEST(FileSum, GivesEachHashWholeOrInPieces) {
  struct Case {
    Hash hash;
    const char* bytes;
    const char* hex;
  };
  const Case cases[] = {
      {Hash::kSha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {Hash::kSha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // As xxhsum -H2 prints it: big-endian, the high half first.
      {Hash::kFast, "", "99aa06d3014798d86001c324468d497f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(HexOf(c.bytes, c.hash), c.hex);
  }
  const std::string bytes = RandomBytes(3 * kChunk / 2 + 7, 1);
  for (const Hash hash : {Hash::kSha256, Hash::kFast}) {
    FileSum sum(hash);
    for (std::size_t at = 0; at < bytes.size(); at += 1000)
      sum.Add(bytes.data() + at, std::min<std::size_t>(1000, bytes.size() - at));
    EXPECT_EQ(sum.Hex(), HexOf(bytes, hash));
  }
  EXPECT_NE(HexOf(bytes, Hash::kFast), HexOf(bytes.substr(1), Hash::kFast));
}

// More files than lanes, of sizes from none to several chunks: each hashed
// whole by its own lane, with either hash, the progress reaching every byte.
TEST(HashFiles, EveryLaneHashesItsFilesWhole) {
  medium_test::TempFolder temp;
  const fs::path root = fs::canonical(temp.path());
  const std::size_t count = static_cast<std::size_t>(HashLanes()) * 3 + 1;
  std::vector<std::string> contents;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t size = i % 4 == 0 ? kChunk * 2 + i : i * 4099;
    contents.push_back(RandomBytes(size, static_cast<unsigned>(i)));
    temp.Write("m/f" + std::to_string(i) + ".cab", contents.back());
    total += size;
  }
  const int dir = ::open((root / "m").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  for (const Hash hash : {Hash::kSha256, Hash::kFast}) {
    std::vector<FileToHash> files;
    for (std::size_t i = 0; i < count; ++i) files.emplace_back("f" + std::to_string(i) + ".cab");
    std::uint64_t reported = 0;
    const auto progress = [&](std::uint64_t done, std::uint64_t) { reported = done; };
    HashFiles(dir, files, progress, hash);
    EXPECT_EQ(reported, total);
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_EQ(files[i].hex, HexOf(contents[i], hash)) << files[i].path;
      EXPECT_EQ(files[i].size, contents[i].size()) << files[i].path;
    }
  }
  ::close(dir);
}

// The read-back's own hash is the one it was asked for.
TEST(ReadBack, HashesWithTheHashAskedFor) {
  medium_test::TempFolder temp;
  const fs::path root = fs::canonical(temp.path());
  const std::string bytes = RandomBytes(kChunk + 5, 2);
  temp.Write("big.cab", bytes);
  const int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  for (const Hash hash : {Hash::kSha256, Hash::kFast}) {
    ReadBack read_back(dir, 1, hash);
    read_back.Add(0, "big.cab");
    read_back.Finish();
    EXPECT_EQ(read_back.files()[0].hex, HexOf(bytes, hash));
  }
  ::close(dir);
}

// One lane for each core this process may run on, within bounds: a
// medium read back in four at most.
TEST(HashLanes, FollowsTheCoresAllowed) {
  cpu_set_t saved;
  ASSERT_EQ(::sched_getaffinity(0, sizeof saved, &saved), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  for (std::size_t cpu = 0; cpu < static_cast<std::size_t>(CPU_SETSIZE); ++cpu) {
    if (CPU_ISSET(cpu, &saved)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(HashLanes(), 2);
  EXPECT_EQ(ReadLanes(), 2);
  ASSERT_EQ(::sched_setaffinity(0, sizeof saved, &saved), 0);
  const int allowed = CPU_COUNT(&saved);
  EXPECT_EQ(HashLanes(), std::clamp(allowed, 2, 8));
  EXPECT_EQ(ReadLanes(), std::clamp(allowed, 2, 4));
}

}  // namespace
}  // namespace medium
