#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>

#include "medium/src/content/source.h"
#include "medium/src/io/relay.h"
#include "medium/tests/unit/fixture.h"

namespace medium {
namespace {

// A source read past the page cache and through it alike: each read gives
// the bytes there are, and asked for more than were listed, tells a file
// that goes on or ends early, where it ends in a block of the disk and
// where it ends with one.
TEST(SourceFile, ReadsWhatThereIsAndTellsWhereTheFileEnds) {
  struct Case {
    const char* name;
    std::size_t size;
    std::uint64_t offset;
    std::size_t asked;
  };
  const Case cases[] = {
      {"the middle of a file", 3 * 4096 + 10, 4096, 4096},
      {"its last bytes, in a block of their own", 3 * 4096 + 10, 3 * 4096, 10},
      {"more than its last bytes", 3 * 4096 + 10, 3 * 4096, 4096},
      {"beyond a file that ends with a block", 2 * 4096, 2 * 4096, 4096},
      {"a file that goes on", 2 * 4096, 0, 4096 + 1},
  };
  medium_test::TempFolder folder;
  const AlignedBuffer buffer = NewAligned(8 * 4096);
  ASSERT_TRUE(buffer);
  for (const bool direct : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (direct ? ", direct" : ", through the cache"));
      std::string bytes(c.size, '\0');
      for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 1);
      const auto path = folder.Write("source.bin", bytes);
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      SourceFile file(fd, direct);
      const ssize_t n = file.ReadAt(c.offset, buffer.get(), c.asked);
      ::close(fd);
      // A direct read asks for whole blocks, and may give the rest of the
      // last; never more than the file holds.
      const std::uint64_t asked = direct ? (c.asked + 4095) / 4096 * 4096 : c.asked;
      ASSERT_EQ(static_cast<std::uint64_t>(n), std::min<std::uint64_t>(asked, c.size - c.offset));
      EXPECT_EQ(std::string(buffer.get(), static_cast<std::size_t>(n)),
                bytes.substr(static_cast<std::size_t>(c.offset), static_cast<std::size_t>(n)));
    }
  }
}

}  // namespace
}  // namespace medium
