#include "medium/src/hash_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include "medium/src/checksum_list.h"
#include "medium/src/relay.h"
#include "medium/src/uncached.h"

namespace medium {
namespace {

// Two lanes, each reading its own files in turn while it hashes them: both
// cores hash, and the device is read at two places at once.
constexpr int kLanes = 2;

struct Lane {
  std::vector<std::size_t> files;  // indices, in order
  Relay relay{1};
};

// Reads the lane's files in turn, each chunk to its hasher.
void ReadAll(int dir, std::vector<FileToHash>& files, Lane& lane) {
  for (const std::size_t i : lane.files) {
    FileToHash& file = files[i];
    UncachedFile reader;
    if (reader.OpenBeneath(dir, file.path) < 0) {
      file.open_error = errno;
      continue;
    }
    if (!reader.regular()) {
      file.problem = "is not a file";
      continue;
    }
    file.size = reader.size();
    std::uint64_t offset = 0;
    for (bool last = false; !last;) {
      Chunk* chunk = lane.relay.Empty();
      if (chunk == nullptr) return;
      chunk->item = i;
      chunk->offset = offset;
      // O_DIRECT reads whole blocks; the last one comes back short.
      const std::uint64_t left = file.size - offset;
      const auto want = static_cast<std::size_t>(
          std::min<std::uint64_t>(kChunk, (left + kDirectAlign - 1) / kDirectAlign * kDirectAlign));
      const ssize_t n = reader.ReadAt(offset, chunk->data, want);
      if (n < 0) {
        chunk->error = errno;
      } else if (static_cast<std::uint64_t>(n) < std::min<std::uint64_t>(want, left)) {
        chunk->error = ENODATA;  // shorter than it said
      } else {
        chunk->size = static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(n), left));
      }
      offset += chunk->size;
      last = chunk->last = chunk->error != 0 || offset >= file.size;
      lane.relay.Pass();
    }
  }
  lane.relay.End();
}

void HashAll(std::vector<FileToHash>& files, Lane& lane, std::atomic<std::uint64_t>& hashed,
             const ProgressFn& progress) {
  std::unique_ptr<FileSum> sum;
  while (const Chunk* chunk = lane.relay.Next(0)) {
    FileToHash& file = files[chunk->item];
    if (!sum) sum = std::make_unique<FileSum>();
    if (chunk->error != 0) {
      file.problem = chunk->error == ENODATA
                         ? std::string("cannot be read back: it ends early")
                         : std::string("cannot be read back: ") + std::strerror(chunk->error);
    } else {
      sum->Add(chunk->data, chunk->size);
      if (chunk->last) file.hex = sum->Hex();
    }
    if (chunk->last) sum.reset();
    hashed += chunk->size;
    if (progress) progress(hashed, 0);
  }
}

}  // namespace

void HashFiles(int dir, std::vector<FileToHash>& files, const ProgressFn& progress) {
  // Each file to the lane with less to read so far, by the sizes the
  // folder gives now (read again, and trusted, only when opened).
  Lane lanes[kLanes];
  std::uint64_t load[kLanes] = {};
  for (std::size_t i = 0; i < files.size(); ++i) {
    struct stat s {};
    const std::uint64_t size =
        ::fstatat(dir, files[i].path.c_str(), &s, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(s.st_mode)
            ? static_cast<std::uint64_t>(s.st_size)
            : 0;
    const int lane = load[0] <= load[1] ? 0 : 1;
    lanes[lane].files.push_back(i);
    load[lane] += size;
  }
  for (Lane& lane : lanes) {
    if (!lane.relay.ok()) {
      for (auto& file : files) file.problem = "cannot be read back: out of memory";
      return;
    }
  }
  std::atomic<std::uint64_t> hashed{0};
  std::vector<std::thread> threads;
  for (Lane& lane : lanes) threads.emplace_back([&] { ReadAll(dir, files, lane); });
  threads.emplace_back([&] { HashAll(files, lanes[1], hashed, nullptr); });
  HashAll(files, lanes[0], hashed, progress);
  for (auto& thread : threads) thread.join();
  // The other lane's last bytes too.
  if (progress) progress(hashed, 0);
}

}  // namespace medium
