#include "medium/src/folder/hash_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include "medium/src/content/checksum_list.h"
#include "medium/src/io/relay.h"
#include "medium/src/io/uncached.h"

namespace medium {
namespace {

// What is flushed at once, at least.
constexpr std::size_t kFlushFiles = 64;
constexpr std::uint64_t kFlushBytes = std::uint64_t{32} << 20;

}  // namespace

// Reads its files in turn on one thread while another hashes them.
struct Lane {
  explicit Lane(std::size_t slots, bool also_sha256 = false) : relay(1, slots), sha256(also_sha256) {}
  Relay relay;
  // SHA-256 beside the lane's own hash.
  const bool sha256;
};

namespace {

// Reads the lane's files in turn, each chunk to its hasher; `next` gives the
// index of each, false after the last. Each read takes a turn of `gate`,
// when there is one.
template <typename NextFile>
void ReadAll(int dir, std::vector<FileToHash>& files, Lane& lane, NextFile next, ReadGate* gate = nullptr) {
  for (std::size_t i = 0; next(i);) {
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
      ssize_t n = 0;
      {
        const ReadGate::Turn turn(gate);
        n = reader.ReadAt(offset, chunk->data, want);
      }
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

void HashAll(std::vector<FileToHash>& files, Lane& lane, Hash hash, std::atomic<std::uint64_t>& hashed,
             std::uint64_t total, const ProgressFn& progress) {
  std::unique_ptr<FileSum> sum, sha256;
  while (const Chunk* chunk = lane.relay.Next(0)) {
    FileToHash& file = files[chunk->item];
    if (!sum) sum = std::make_unique<FileSum>(hash);
    if (lane.sha256 && !sha256) sha256 = std::make_unique<FileSum>();
    if (chunk->error != 0) {
      file.problem = chunk->error == ENODATA ? std::string("cannot be read: it ends before its size")
                                             : std::string("cannot be read: ") + std::strerror(chunk->error);
    } else {
      sum->Add(chunk->data, chunk->size);
      if (sha256) sha256->Add(chunk->data, chunk->size);
      if (chunk->last) file.hex = sum->Hex();
      if (chunk->last && sha256) file.sha256 = sha256->Hex();
    }
    if (chunk->last) {
      sum.reset();
      sha256.reset();
    }
    hashed += chunk->size;
    if (progress) progress(hashed, total);
  }
}

}  // namespace

std::string FileProblem(const FileToHash& file, const std::string& hex, Against against, std::int64_t size) {
  if (file.open_error == ENOENT) return "missing";
  // The file itself, or a folder on its way, is a link or another mount.
  if (file.open_error == ELOOP || file.open_error == EXDEV)
    return "is a symbolic link, or is reached through a link or a mount point";
  if (file.open_error != 0) return std::string("cannot be read: ") + std::strerror(file.open_error);
  if (!file.problem.empty()) return file.problem;
  if (size >= 0 && file.size != static_cast<std::uint64_t>(size))
    return "has " + std::to_string(file.size) + " bytes, " + std::to_string(size) + " expected";
  if (file.hex == hex) return "";
  switch (against) {
    case Against::kList: return "checksum does not match";
    case Against::kSource: return "differs from its source";
    case Against::kWritten: break;
  }
  return "does not read back as it was written";
}

void HashFiles(int dir, std::vector<FileToHash>& files, const ProgressFn& progress, Hash hash) {
  // The sizes the folder gives now (read again, and trusted, only when
  // opened): the largest files first, each to the first lane free, so that
  // the lanes end together rather than one left reading a large file alone.
  std::vector<std::uint64_t> sizes(files.size(), 0);
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    struct stat s = {};
    if (::fstatat(dir, files[i].path.c_str(), &s, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(s.st_mode))
      sizes[i] = static_cast<std::uint64_t>(s.st_size);
    total += sizes[i];
  }
  std::vector<std::size_t> order(files.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
  const auto lanes_count = static_cast<std::size_t>(ReadLanes());
  std::vector<std::unique_ptr<Lane>> lanes;
  for (std::size_t l = 0; l < lanes_count; ++l) {
    lanes.push_back(std::make_unique<Lane>(LaneSlots(static_cast<int>(lanes_count))));
    if (!lanes.back()->relay.ok()) {
      for (auto& file : files) file.problem = "cannot be read back: out of memory";
      return;
    }
  }
  std::atomic<std::size_t> taken{0};
  std::atomic<std::uint64_t> hashed{0};
  ReadGate gate;
  std::vector<std::thread> threads;
  for (const auto& lane : lanes) {
    threads.emplace_back([&, &lane = *lane] {
      ReadAll(
          dir, files, lane,
          [&](std::size_t& i) {
            const std::size_t next = taken++;
            if (next >= order.size()) return false;
            i = order[next];
            return true;
          },
          &gate);
    });
  }
  for (std::size_t l = 1; l < lanes_count; ++l)
    threads.emplace_back([&, &lane = *lanes[l]] { HashAll(files, lane, hash, hashed, total, nullptr); });
  HashAll(files, *lanes[0], hash, hashed, total, progress);
  for (auto& thread : threads) thread.join();
  // The other lanes' last bytes too.
  if (progress) progress(hashed, total);
}

ReadBack::ReadBack(int dir, std::size_t count, Hash hash, bool sha256) : dir_(dir) {
  files_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) files_.emplace_back("");
  const int lanes = std::min(HashLanes(), 4);
  for (int l = 0; l < lanes; ++l) {
    // Two chunks each: beside the copy's own, the memory stays small.
    lanes_.push_back(std::make_unique<Lane>(2, sha256));
    if (!lanes_.back()->relay.ok()) {
      lanes_.clear();
      finished_ = true;
      return;
    }
  }
  for (const auto& lane : lanes_) {
    threads_.emplace_back(
        [this, &lane = *lane] { ReadAll(dir_, files_, lane, [this](std::size_t& i) { return Next(i); }); });
    threads_.emplace_back([this, hash, &lane = *lane] {
      std::atomic<std::uint64_t> hashed{0};
      HashAll(files_, lane, hash, hashed, 0, nullptr);
    });
  }
}

ReadBack::~ReadBack() { Finish(); }

void ReadBack::Add(std::size_t index, const std::string& path, std::uint64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    files_[index].path = path;
    // Without buffers to read it with, it is told as not read back.
    if (finished_) {
      files_[index].problem = "was not read back";
    } else {
      queue_.push_back(index);
      queued_bytes_ += bytes;
    }
  }
  handed_.notify_all();
}

bool ReadBack::Next(std::size_t& index) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!flushed_.empty()) {
      index = flushed_.front();
      flushed_.pop_front();
      return true;
    }
    // Flushed in batches of many files or many bytes, or what is left at
    // the end: lanes free at once for every small file would otherwise
    // cost a file system commit each.
    if (!queue_.empty() && !flushing_ &&
        (queue_.size() >= kFlushFiles || queued_bytes_ >= kFlushBytes || finished_)) {
      // On the disk before they are read back: a read past the page cache
      // of what is still only there would find nothing new. One flush for
      // all that wait; more wait while it runs, and the other lanes read
      // back what was flushed before.
      std::deque<std::size_t> batch;
      batch.swap(queue_);
      queued_bytes_ = 0;
      flushing_ = true;
      lock.unlock();
      const bool synced = ::syncfs(dir_) == 0;
      const std::string problem = synced ? "" : std::string("cannot be written: ") + std::strerror(errno);
      lock.lock();
      flushing_ = false;
      for (const std::size_t waiting : batch) {
        if (!synced) files_[waiting].problem = problem;
        flushed_.push_back(waiting);
      }
      handed_.notify_all();
      continue;
    }
    if (queue_.empty() && !flushing_ && finished_) return false;
    handed_.wait(lock);
  }
}

void ReadBack::Finish() {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  handed_.notify_all();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

}  // namespace medium
