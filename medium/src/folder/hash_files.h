// A folder medium's files read back past the page cache and hashed, in
// lanes: each reads its files one after the other on a thread of its own
// while another thread hashes them. Either a list of files at once, in two
// lanes that share them out, or files handed over one by one as they are
// written, in one lane that follows the writing.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "medium/src/check/damage.h"
#include "medium/src/content/checksum_list.h"

namespace medium {

struct FileToHash {
  explicit FileToHash(std::string below) : path(std::move(below)) {}
  std::string path;  // below the folder
  // What was found: the hash of a file read whole; else the errno of an
  // open that failed, or another problem ("is not a file", "cannot be read
  // back: ...").
  std::string hex;
  // Its SHA-256 too, where it was asked for beside another hash.
  std::string sha256;
  int open_error = 0;
  std::string problem;
  std::uint64_t size = 0;
};

// Reads and hashes each of `files` with `hash`, below the open folder `dir`
// (through folders only: no link, no "..", no other mount), in as many
// lanes as ReadLanes() gives, each taking the largest file left.
// `progress` is called on the calling thread, with the bytes hashed so far.
void HashFiles(int dir, std::vector<FileToHash>& files, const ProgressFn& progress,
               Hash hash = Hash::kSha256);

// What a file read by HashFiles is compared with: its line in a checksum
// list, its source hashed now, or the hash taken as it was written.
enum class Against { kList, kSource, kWritten };

// Why `file`, after HashFiles, is not as expected: `hex` its hash, `size`
// its size when known (else -1). "" when it is. Every check words the same
// failure alike.
std::string FileProblem(const FileToHash& file, const std::string& hex, Against against,
                        std::int64_t size = -1);

struct Lane;

// Files read back while the next ones are still being written: those
// handed over are flushed to the disk together (one syncfs for as many as
// are waiting, not one sync each), then each is read back past the page
// cache and hashed, in up to four lanes of two threads each (files are
// independent: each lane takes the next one flushed), so that copying,
// writing back and checking overlap. It holds no descriptor of a written
// file.
class ReadBack {
 public:
  // `count` files at most, by index; below the open folder `dir`; each
  // hashed with `hash`, and with SHA-256 too when `sha256` is set.
  ReadBack(int dir, std::size_t count, Hash hash = Hash::kSha256, bool sha256 = false);
  ~ReadBack();
  ReadBack(const ReadBack&) = delete;
  ReadBack& operator=(const ReadBack&) = delete;

  // File `index`, at `path`, written whole and closed, of `bytes`.
  void Add(std::size_t index, const std::string& path, std::uint64_t bytes = 0);
  // Waits until every file handed over is read back; then `files()` holds
  // what was found of each (an empty path: never handed over).
  void Finish();
  const std::vector<FileToHash>& files() const { return files_; }

 private:
  // The next file to read back, flushed; false once finished.
  bool Next(std::size_t& index);

  const int dir_;
  std::vector<FileToHash> files_;
  std::vector<std::unique_ptr<Lane>> lanes_;
  std::mutex mutex_;
  std::condition_variable handed_;
  // Handed over; then flushed, for the first lane free to take.
  std::deque<std::size_t> queue_, flushed_;
  bool flushing_ = false;
  bool finished_ = false;
  // Bytes handed over and not yet flushed.
  std::uint64_t queued_bytes_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace medium
