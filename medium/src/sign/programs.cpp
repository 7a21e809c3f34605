#include "medium/src/sign/programs.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "medium/src/cli/fail.h"
#include "medium/src/content/names.h"
#include "medium/src/content/source.h"
#include "medium/src/image/image.h"
#include "medium/src/io/io.h"
#include "medium/src/io/process.h"
#include "medium/src/io/relay.h"

namespace medium {
namespace {

constexpr int kProgramFd = 5;

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string Trimmed(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t");
  const auto end = text.find_last_not_of(" \t\r");
  return begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
}

// "Jan  5 15:43:33 2027 GMT", as OpenSSL prints a date, has passed.
bool HasPassed(const std::string& date) {
  std::tm tm = {};
  const char* end = ::strptime(date.c_str(), "%b %d %H:%M:%S %Y", &tm);
  return end != nullptr && ::timegm(&tm) < std::time(nullptr);
}

// The first `size` bytes of a file made of `bytes` in memory, for a
// program the builder holds (the signed launcher).
int MemoryFile(const std::string& bytes) {
  const int fd = ::memfd_create("program", MFD_CLOEXEC);
  if (fd < 0) return -1;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return -1;
    }
    done += static_cast<std::size_t>(n);
  }
  return fd;
}

// Whether osslsigncode fetches revocation lists itself, as its help says.
bool FetchesRevocations() {
  static const bool fetches =
      RunChild({"osslsigncode", "--help"}, {}).output.find("-ignore-cdp") != std::string::npos;
  return fetches;
}

std::string Head(int fd) {
  std::string head(4096, '\0');
  const ssize_t n = ::pread(fd, head.data(), head.size(), 0);
  head.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return head;
}

}  // namespace

bool IsProgram(const std::string& path, const std::string& head) {
  const std::string name = Lower(path);
  for (const char* ending : {".exe", ".msi", ".dll"}) {
    if (name.ends_with(ending)) return true;
  }
  if (head.size() < 0x40 || head[0] != 'M' || head[1] != 'Z') return false;
  const auto byte = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(head[at]));
  };
  const std::uint32_t pe = byte(0x3c) | byte(0x3d) << 8 | byte(0x3e) << 16 | byte(0x3f) << 24;
  return pe + 4 <= head.size() && head.compare(pe, 4, std::string("PE\0\0", 4)) == 0;
}

ProgramJudgement JudgeProgram(const std::string& path, int fd, const std::string& ca, bool offline) {
  ProgramJudgement judged;
  judged.path = path;
  std::vector<std::string> verify = {"osslsigncode", "verify", "-in",
                                     "/dev/fd/" + std::to_string(kProgramFd)};
  if (offline && FetchesRevocations()) verify.push_back("-ignore-cdp");
  if (!ca.empty()) verify.insert(verify.end(), {"-CAfile", ca, "-TSA-CAfile", ca});
  const ChildResult verified = RunChild(verify, {{kProgramFd, fd}});
  const std::string said = Lower(verified.output);
  for (const auto& line : Lines(verified.output, 100000)) {
    const std::string text = Trimmed(line);
    if (judged.signer.empty() && text.starts_with("Subject:")) {
      judged.signer = Trimmed(text.substr(8));
    } else if (!judged.signer.empty() && judged.not_after.empty() && text.starts_with("notAfter")) {
      judged.not_after = Trimmed(text.substr(text.find(':') + 1));
    } else if (judged.timestamp.empty() && text.starts_with("Timestamp time:")) {
      judged.timestamp = Trimmed(text.substr(15));
    } else if (judged.timestamp.empty() && text.starts_with("The signature is timestamped:")) {
      judged.timestamp = Trimmed(text.substr(29));
    }
    // OpenSSL's reason, which osslsigncode 2.5 and 2.9 both pass on.
    const auto verify_error = text.find("Verify error: ");
    if (judged.reason.empty() && verify_error != std::string::npos)
      judged.reason = Trimmed(text.substr(verify_error + 14));
  }
  judged.certificate_expired = !judged.not_after.empty() && HasPassed(judged.not_after);
  if (said.find("no signature") != std::string::npos) {
    judged.state = "unsigned";
  } else if (said.find("message digest") != std::string::npos && said.find("mismatch") != std::string::npos) {
    judged.state = "tampered";
  } else if (verified.status == 0) {
    judged.state = "signed";
  } else if (said.find("certificate has expired") != std::string::npos && judged.timestamp.empty()) {
    judged.state = "expired";
  } else if (judged.signer.empty()) {
    judged.state = "unreadable";
    // osslsigncode itself could not be run: its reason, not the file's.
    if (verified.status < 0) judged.reason = verified.output;
  } else {
    judged.state = "untrusted";
    if (judged.reason.empty()) judged.reason = "its signature does not verify";
  }
  return judged;
}  // namespace medium

namespace {

// A file that may be a program: its path on the medium, and where it is:
// an item of the medium being made, or a file of a folder medium.
struct Candidate {
  std::string path;
  const Item* item = nullptr;
  std::filesystem::path place;
};

// The candidate opened to be judged, or -1 to pass it by. A source no
// longer as it was listed (a FIFO in its place would block the open) is
// passed by: writing the medium names it. A folder's file is opened
// without waiting, and only while it is a plain file.
int OpenCandidate(const Candidate& candidate) {
  if (candidate.item != nullptr) {
    std::string changed;
    return candidate.item->source.empty() ? MemoryFile(candidate.item->contents)
                                          : OpenSource(*candidate.item, changed);
  }
  const int fd = ::open(candidate.place.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  struct stat info = {};
  if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Each candidate that is a program, judged several at a time, each by an
// osslsigncode of its own (a process each, and a signed one takes longer
// than an unsigned one's few milliseconds), in the
// candidates' order. Each is opened only for its turn: a medium of
// thousands of libraries keeps a few open, not all of them.
std::vector<ProgramJudgement> JudgeAll(const std::vector<Candidate>& candidates, const std::string& ca,
                                       bool offline) {
  std::vector<std::optional<ProgramJudgement>> judged(candidates.size());
  std::atomic<std::size_t> next{0};
  const auto judge = [&] {
    for (std::size_t i = next++; i < candidates.size(); i = next++) {
      const int fd = OpenCandidate(candidates[i]);
      if (fd < 0) continue;
      if (IsProgram(candidates[i].path, Head(fd)))
        judged[i] = JudgeProgram(candidates[i].path, fd, ca, offline);
      ::close(fd);
    }
  };
  std::vector<std::thread> helpers;
  const auto count = std::min(candidates.size(), static_cast<std::size_t>(HashLanes()));
  for (std::size_t t = 1; t < count; ++t) helpers.emplace_back(judge);
  judge();
  for (std::thread& helper : helpers) helper.join();
  std::vector<ProgramJudgement> programs;
  for (auto& program : judged) {
    if (program) programs.push_back(std::move(*program));
  }
  return programs;
}

}  // namespace

std::vector<ProgramJudgement> JudgePrograms(const Content& content, const std::string& ca, bool offline) {
  std::vector<Candidate> candidates;
  for (const auto& item : content.items) {
    if (!item.directory) candidates.push_back({item.path, &item, {}});
  }
  return JudgeAll(candidates, ca, offline);
}

std::vector<ProgramJudgement> JudgeFolder(const std::string& root, const std::string& ca) {
  std::vector<Candidate> candidates;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_regular_file(error) && !it->is_symlink(error))
      candidates.push_back(
          {std::filesystem::relative(it->path(), root, error).generic_string(), nullptr, it->path()});
  }
  std::sort(candidates.begin(), candidates.end(),
            [](const Candidate& a, const Candidate& b) { return a.path < b.path; });
  return JudgeAll(candidates, ca, false);
}

namespace {

// Programs copied out of an image one after another, each judged by a
// thread of its own as soon as it is whole, a few at a time: a medium of
// many libraries is judged as fast as a folder. The copies are held in
// memory, so at most kHeldBytes of them wait or are judged at once, or
// one alone of any size.
class ImageJudging {
 public:
  static constexpr std::uint64_t kHeldBytes = std::uint64_t{64} << 20;

  ImageJudging(const std::string& ca, std::size_t threads) : ca_(ca) {
    for (std::size_t t = 0; t < threads; ++t) threads_.emplace_back([this] { Judge(); });
  }
  ~ImageJudging() { Finish(); }
  ImageJudging(const ImageJudging&) = delete;
  ImageJudging& operator=(const ImageJudging&) = delete;

  // A program whole in `fd`, which is closed once judged; waits while
  // the copies held would go over kHeldBytes, or over one for each thread
  // and one waiting.
  void Add(const std::string& path, int fd) {
    struct stat info = {};
    const std::uint64_t bytes = ::fstat(fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
      const std::size_t copies = waiting_.size() + busy_;
      return copies == 0 || (held_ + bytes <= kHeldBytes && copies <= threads_.size());
    });
    waiting_.push_back({judged_.size(), path, fd, bytes});
    judged_.emplace_back();
    held_ += bytes;
    changed_.notify_all();
  }

  // Every program judged, in the order they were added.
  std::vector<ProgramJudgement> Finish() {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
    std::vector<ProgramJudgement> programs;
    for (auto& judged : judged_) programs.push_back(std::move(judged));
    judged_.clear();
    return programs;
  }

 private:
  struct Copy {
    std::size_t index;
    std::string path;
    int fd;
    std::uint64_t bytes;
  };

  void Judge() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return !waiting_.empty() || ended_; });
      if (waiting_.empty()) return;
      const Copy copy = waiting_.front();
      waiting_.pop_front();
      ++busy_;
      lock.unlock();
      ProgramJudgement judged = JudgeProgram(copy.path, copy.fd, ca_, false);
      ::close(copy.fd);
      lock.lock();
      judged_[copy.index] = std::move(judged);
      --busy_;
      held_ -= copy.bytes;
      changed_.notify_all();
    }
  }

  const std::string ca_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Copy> waiting_;
  std::vector<ProgramJudgement> judged_;  // by index; filled as judged
  std::uint64_t held_ = 0;                // bytes of the copies not yet judged
  std::size_t busy_ = 0;
  bool ended_ = false;
};

}  // namespace

std::vector<ProgramJudgement> JudgeImage(const std::string& image, const std::string& ca,
                                         std::string& error) {
  ImageJudging judging(ca, static_cast<std::size_t>(HashLanes()));
  // A program that cannot be copied out is not passed by unjudged.
  std::string uncopied;
  error = CopyImageFiles(
      image,
      [&](const std::string& path, const std::string& head) {
        if (!IsProgram(path, head)) return -1;
        const int fd = ::memfd_create("program", MFD_CLOEXEC);
        if (fd < 0 && uncopied.empty()) uncopied = Errno(Printable(path) + " cannot be copied to be judged");
        return fd;
      },
      [&](const std::string& path, int fd) { judging.Add(path, fd); });
  if (error.empty()) error = uncopied;
  return judging.Finish();
}

std::vector<std::string> ProgramTable(const std::vector<ProgramJudgement>& programs) {
  std::vector<std::string> lines = {"Programs, as Windows will judge their signatures:"};
  for (const auto& p : programs) {
    std::string state = p.state;
    state.resize(std::max<std::size_t>(state.size(), 10), ' ');
    std::string line = "  " + state + " " + Printable(p.path);
    const std::string stamped = p.timestamp.empty() ? "not time-stamped" : "time-stamped " + p.timestamp;
    if (p.state == "signed") {
      line += ": " + p.signer + "; " + stamped + "; certificate " +
              (p.certificate_expired ? "expired on " + p.not_after + ", held by the time stamp"
                                     : "valid until " + p.not_after);
    } else if (p.state == "tampered") {
      line += ": signed, then changed: it no longer matches its signature";
    } else if (p.state == "expired") {
      line += ": " + p.signer + "; not time-stamped; certificate expired on " + p.not_after;
    } else if (p.state == "untrusted") {
      line += ": " + p.signer + "; " + p.reason;
    } else if (p.state == "unreadable") {
      line += p.reason.empty() ? ": not a program whose signature can be read" : ": " + p.reason;
    }
    lines.push_back(line);
  }
  if (programs.empty()) lines.push_back("  (none)");
  return lines;
}

std::vector<ProgramJudgement> JudgeMediumPrograms(const Plan& plan, const Content& content) {
  auto programs =
      JudgePrograms(content, plan.roots.empty() ? "" : plan.roots.place.string(), plan.asked.dry_run);
  for (const auto& line : ProgramTable(programs)) std::printf("%s\n", Shown(line).c_str());
  if (!plan.asked.require_signed) return programs;
  std::vector<std::string> untrusted = {
      "--require-signed: Windows would not trust these programs on the medium:"};
  for (const auto& program : programs) {
    if (!program.Trusted()) untrusted.push_back("  " + Printable(program.path) + ": " + program.state);
  }
  if (untrusted.size() > 1) Fail(kRefused, untrusted);
  return programs;
}

}  // namespace medium
