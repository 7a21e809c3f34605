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

// Two lanes, each reading its own files in turn while it hashes them: both
// cores hash, and the device is read at two places at once.
constexpr int kLanes = 2;

}  // namespace

struct Lane {
  std::vector<std::size_t> files;  // indices, in order
  Relay relay{1};
};

namespace {

// Reads the lane's files in turn, each chunk to its hasher; `next` gives the
// index of each, false after the last.
template <typename NextFile>
void ReadAll(int dir, std::vector<FileToHash>& files, Lane& lane, NextFile next) {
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
             std::uint64_t total, const ProgressFn& progress) {
  std::unique_ptr<FileSum> sum;
  while (const Chunk* chunk = lane.relay.Next(0)) {
    FileToHash& file = files[chunk->item];
    if (!sum) sum = std::make_unique<FileSum>();
    if (chunk->error != 0) {
      file.problem = chunk->error == ENODATA ? std::string("cannot be read: it ends before its size")
                                             : std::string("cannot be read: ") + std::strerror(chunk->error);
    } else {
      sum->Add(chunk->data, chunk->size);
      if (chunk->last) file.hex = sum->Hex();
    }
    if (chunk->last) sum.reset();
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

void HashFiles(int dir, std::vector<FileToHash>& files, const ProgressFn& progress) {
  // Each file to the lane with less to read so far, by the sizes the
  // folder gives now (read again, and trusted, only when opened).
  Lane lanes[kLanes];
  std::uint64_t load[kLanes] = {};
  for (std::size_t i = 0; i < files.size(); ++i) {
    struct stat s = {};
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
  for (Lane& lane : lanes) {
    threads.emplace_back([&] {
      std::size_t taken = 0;
      ReadAll(dir, files, lane, [&](std::size_t& i) {
        if (taken == lane.files.size()) return false;
        i = lane.files[taken++];
        return true;
      });
    });
  }
  // The sizes as the folder gives them now: the total for the progress.
  const std::uint64_t total = load[0] + load[1];
  threads.emplace_back([&] { HashAll(files, lanes[1], hashed, total, nullptr); });
  HashAll(files, lanes[0], hashed, total, progress);
  for (auto& thread : threads) thread.join();
  // The other lane's last bytes too.
  if (progress) progress(hashed, total);
}

ReadBack::ReadBack(int dir, std::size_t count) : dir_(dir), lane_(std::make_unique<Lane>()) {
  files_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) files_.emplace_back("");
  if (!lane_->relay.ok()) {
    finished_ = true;
    return;
  }
  reading_ =
      std::thread([this] { ReadAll(dir_, files_, *lane_, [this](std::size_t& i) { return Next(i); }); });
  hashing_ = std::thread([this] {
    std::atomic<std::uint64_t> hashed{0};
    HashAll(files_, *lane_, hashed, 0, nullptr);
  });
}

ReadBack::~ReadBack() { Finish(); }

void ReadBack::Add(std::size_t index, const std::string& path) {
  {
    std::lock_guard lock(mutex_);
    files_[index].path = path;
    // Without buffers to read it with, it is told as not read back.
    if (finished_) {
      files_[index].problem = "was not read back";
    } else {
      queue_.push_back(index);
    }
  }
  handed_.notify_all();
}

bool ReadBack::Next(std::size_t& index) {
  if (flushed_.empty()) {
    {
      std::unique_lock lock(mutex_);
      handed_.wait(lock, [&] { return !queue_.empty() || finished_; });
      if (queue_.empty()) return false;
      flushed_.swap(queue_);
    }
    // On the disk before they are read back: a read past the page cache of
    // what is still only there would find nothing new. One flush for all
    // that wait; more wait while it runs.
    if (::syncfs(dir_) != 0) {
      const std::string problem = std::string("cannot be written: ") + std::strerror(errno);
      for (const std::size_t waiting : flushed_) files_[waiting].problem = problem;
    }
  }
  index = flushed_.front();
  flushed_.pop_front();
  return true;
}

void ReadBack::Finish() {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  handed_.notify_all();
  if (reading_.joinable()) reading_.join();
  if (hashing_.joinable()) hashing_.join();
}

}  // namespace medium
