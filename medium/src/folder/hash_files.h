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

namespace medium {

struct FileToHash {
  explicit FileToHash(std::string below) : path(std::move(below)) {}
  std::string path;  // below the folder
  // What was found: the hash of a file read whole; else the errno of an
  // open that failed, or another problem ("is not a file", "cannot be read
  // back: ...").
  std::string hex;
  int open_error = 0;
  std::string problem;
  std::uint64_t size = 0;
};

// Reads and hashes each of `files`, below the open folder `dir` (through
// folders only: no link, no "..", no other mount). `progress` is called on
// the calling thread, with the bytes hashed so far.
void HashFiles(int dir, std::vector<FileToHash>& files, const ProgressFn& progress);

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
// cache and hashed, on two threads of its own, so that copying, writing
// back and checking overlap. It holds no descriptor of a written file.
class ReadBack {
 public:
  // `count` files at most, by index; below the open folder `dir`.
  ReadBack(int dir, std::size_t count);
  ~ReadBack();
  ReadBack(const ReadBack&) = delete;
  ReadBack& operator=(const ReadBack&) = delete;

  // File `index`, at `path`, written whole and closed.
  void Add(std::size_t index, const std::string& path);
  // Waits until every file handed over is read back; then `files()` holds
  // what was found of each (an empty path: never handed over).
  void Finish();
  const std::vector<FileToHash>& files() const { return files_; }

 private:
  // The next file to read back, flushed; false once finished.
  bool Next(std::size_t& index);

  const int dir_;
  std::vector<FileToHash> files_;
  std::unique_ptr<Lane> lane_;
  std::mutex mutex_;
  std::condition_variable handed_;
  std::deque<std::size_t> queue_;
  // Taken from the queue and flushed, on the reading thread alone.
  std::deque<std::size_t> flushed_;
  bool finished_ = false;
  std::thread reading_, hashing_;
};

}  // namespace medium
