#include "medium/src/io/relay.h"

#include <sched.h>
#include <sys/mman.h>

#include <algorithm>

namespace medium {

namespace {
// A huge page of x86-64 (and of arm64 in 4 KiB pages). Where huge pages
// are another size, or the system gives none, a buffer is only aligned
// more than it needs.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
}  // namespace

void AlignedFree::operator()(char* p) const {
  if (mapped != 0) {
    ::munmap(p, mapped);
  } else {
    std::free(p);
  }
}

AlignedBuffer NewAligned(std::size_t size) {
  if (size < kHugePage)
    return AlignedBuffer(static_cast<char*>(std::aligned_alloc(kDirectAlign, size)), AlignedFree{});
  // Mapped a huge page larger, and cut to the huge pages within.
  const std::size_t length = (size + kHugePage - 1) / kHugePage * kHugePage;
  void* raw = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return AlignedBuffer(nullptr, AlignedFree{});
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::size_t before = (kHugePage - start % kHugePage) % kHugePage;
  char* buffer = static_cast<char*>(raw) + before;
  if (before != 0) ::munmap(raw, before);
  // The extra huge page, less what was cut before, is always left after.
  ::munmap(buffer + length, kHugePage - before);
  ::madvise(buffer, length, MADV_HUGEPAGE);
  return AlignedBuffer(buffer, AlignedFree{length});
}

int HashLanes() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  const int cores = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 2;
  return std::clamp(cores, 2, 8);
}

int ReadLanes() { return std::min(HashLanes(), 4); }

void ReadGate::Enter() {
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = asked_++;
  changed_.wait(lock, [&] { return ticket < ended_ + kReadsInFlight; });
}

void ReadGate::Leave() {
  {
    std::lock_guard lock(mutex_);
    ++ended_;
  }
  changed_.notify_all();
}

Relay::Relay(int users, std::size_t slots)
    : users_(users),
      slots_(slots),
      taken_(static_cast<std::size_t>(users), 0),
      released_(static_cast<std::size_t>(users), 0) {
  for (auto& slot : slots_) {
    slot.buffer = NewAligned(kChunk);
    if (!slot.buffer) ok_ = false;
  }
}

Chunk* Relay::Empty() {
  std::unique_lock lock(mutex_);
  Slot& slot = slots_[filled_ % slots_.size()];
  changed_.wait(lock, [&] { return slot.pending == 0 || stopped_; });
  if (stopped_) return nullptr;
  slot.chunk = Chunk();
  slot.chunk.data = slot.buffer.get();
  return &slot.chunk;
}

void Relay::Pass() {
  {
    std::lock_guard lock(mutex_);
    slots_[filled_ % slots_.size()].pending = users_;
    ++filled_;
  }
  changed_.notify_all();
}

void Relay::End() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  changed_.notify_all();
}

const Chunk* Relay::Next(int user) {
  std::unique_lock lock(mutex_);
  const auto u = static_cast<std::size_t>(user);
  std::size_t& taken = taken_[u];
  if (released_[u] < taken) {
    --slots_[(taken - 1) % slots_.size()].pending;
    released_[u] = taken;
    changed_.notify_all();
  }
  changed_.wait(lock, [&] { return filled_ > taken || ended_ || stopped_; });
  if (stopped_ || filled_ == taken) return nullptr;
  return &slots_[taken++ % slots_.size()].chunk;
}

void Relay::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
}

bool Relay::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

}  // namespace medium
