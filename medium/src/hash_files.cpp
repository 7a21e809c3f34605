#include "medium/src/hash_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include "medium/src/checksum_list.h"
#include "medium/src/relay.h"
#include "medium/src/uncached.h"

namespace medium {
namespace {

constexpr int kHashers = 2;

// Reads every file in turn, each to one hasher: the one with less to do.
void ReadAll(int dir, std::vector<FileToHash>& files, Relay& relay) {
  std::uint64_t load[kHashers] = {}, through = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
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
    const int user = load[0] <= load[1] ? 0 : 1;
    load[user] += file.size;
    std::uint64_t offset = 0;
    for (bool last = false; !last;) {
      Chunk* chunk = relay.Empty();
      if (chunk == nullptr) return;
      chunk->item = i;
      chunk->user = user;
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
      through += chunk->size;
      chunk->through = through;
      last = chunk->last = chunk->error != 0 || offset >= file.size;
      relay.Pass();
    }
  }
  relay.End();
}

void HashAll(std::vector<FileToHash>& files, Relay& relay, int user, const ProgressFn& progress) {
  std::unique_ptr<FileSum> sum;
  while (const Chunk* chunk = relay.Next(user)) {
    if (progress) progress(chunk->through, 0);
    if (chunk->user != user) continue;
    FileToHash& file = files[chunk->item];
    if (!sum) sum = std::make_unique<FileSum>();
    if (chunk->error != 0) {
      file.problem = chunk->error == ENODATA ? std::string("cannot be read back: it ends early")
                                             : std::string("cannot be read back: ") + std::strerror(chunk->error);
    } else {
      sum->Add(chunk->data, chunk->size);
      if (chunk->last) file.hex = sum->Hex();
    }
    if (chunk->last) sum.reset();
  }
}

}  // namespace

void HashFiles(int dir, std::vector<FileToHash>& files, const ProgressFn& progress) {
  Relay relay(kHashers);
  if (!relay.ok()) {
    for (auto& file : files) file.problem = "cannot be read back: out of memory";
    return;
  }
  std::thread reader([&] { ReadAll(dir, files, relay); });
  std::thread second([&] { HashAll(files, relay, 1, nullptr); });
  HashAll(files, relay, 0, progress);
  second.join();
  reader.join();
}

}  // namespace medium
