#include "medium/src/image/sweep.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace medium {

namespace {
constexpr std::uint64_t kBlock = 2048;
}

void Sweep::AddExtents(std::size_t index, const std::vector<IsoSection>& sections) {
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const std::uint64_t start = sections[i].block * kBlock;
    extents_.push_back({start, start + sections[i].size, index, i + 1 == sections.size()});
  }
}

void Sweep::SetWhole(std::uint64_t size, const std::string& hex, const std::string& says, Hash hash) {
  whole_size_ = size;
  whole_hex_ = hex;
  whole_says_ = says;
  whole_hash_ = hash;
}

std::string Sweep::Run(UncachedFile& reader, const ProgressFn& progress) {
  std::sort(extents_.begin(), extents_.end(),
            [](const Extent& a, const Extent& b) { return a.start < b.start; });
  end_ = whole_size_;
  for (const Extent& extent : extents_) end_ = std::max(end_, extent.end);
  const bool whole = !whole_hex_.empty();
  const int lanes = whole ? 1 : ReadLanes();
  // The whole image is read by two threads, the chunks in turn.
  const auto readers = static_cast<std::size_t>(whole ? 2 : lanes);
  read_problem_.assign(readers, "");
  short_at_.assign(readers, UINT64_MAX);
  ShareOut(lanes);
  bool ok = true;
  const std::string whole_found = ReadAndHash(reader, lanes, progress, ok);
  if (!ok) return "out of memory";
  return Outcome(whole, whole_found);
}

void Sweep::ShareOut(int lanes) {
  // Files that lie within the chunk the one before them ends in go
  // together, so that the chunk is read once, not once by each lane.
  std::vector<std::size_t> group(files_.size(), SIZE_MAX);
  std::vector<std::uint64_t> bytes;  // by group
  std::uint64_t last_chunk = UINT64_MAX;
  std::size_t last_group = SIZE_MAX;
  for (const Extent& extent : extents_) {
    std::size_t& in = group[extent.file];
    const std::uint64_t first = extent.start / kChunk, end = (extent.end - 1) / kChunk;
    if (in == SIZE_MAX && first == end && first == last_chunk) in = last_group;
    if (in == SIZE_MAX) {
      in = bytes.size();
      bytes.push_back(0);
    }
    bytes[in] += extent.end - extent.start;
    last_chunk = end;
    last_group = in;
  }
  // The largest first, each to the lane with least to read so far: the
  // lanes end together, none left with a large file when the others are
  // done. Each reads its own in the image's order.
  std::vector<std::size_t> order(bytes.size());
  for (std::size_t g = 0; g < order.size(); ++g) order[g] = g;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return bytes[a] > bytes[b]; });
  std::vector<std::uint64_t> load(static_cast<std::size_t>(lanes), 0);
  std::vector<int> lane_of(bytes.size(), 0);
  for (const std::size_t g : order) {
    const auto lane = std::min_element(load.begin(), load.end()) - load.begin();
    lane_of[g] = static_cast<int>(lane);
    load[static_cast<std::size_t>(lane)] += bytes[g];
  }
  owner_.assign(files_.size(), -1);
  for (std::size_t f = 0; f < files_.size(); ++f) {
    if (group[f] != SIZE_MAX) owner_[f] = lane_of[group[f]];
  }
}

std::string Sweep::ReadAndHash(UncachedFile& reader, int lanes, const ProgressFn& progress, bool& ok) {
  const bool whole = lanes == 1;
  const int streams = whole ? 2 : 1;  // reading threads for each lane
  std::vector<std::unique_ptr<Relay>> relays;
  for (int r = 0; r < lanes * streams; ++r) {
    relays.push_back(whole ? std::make_unique<Relay>(2) : std::make_unique<Relay>(1, LaneSlots(lanes)));
    if (!relays.back()->ok()) {
      ok = false;
      return "";
    }
  }
  const auto lane_chunks = [&](int lane) {
    Interleaved chunks;
    for (int s = 0; s < streams; ++s)
      chunks.relays.push_back(relays[static_cast<std::size_t>(lane * streams + s)].get());
    return chunks;
  };
  std::vector<std::thread> reading, hashing;
  for (int lane = 0; lane < lanes; ++lane) {
    for (int s = 0; s < streams; ++s) {
      reading.emplace_back([&, lane, s] {
        Read(reader, *relays[static_cast<std::size_t>(lane * streams + s)], lane, whole, s, streams);
      });
    }
  }
  std::string whole_found;
  if (whole) hashing.emplace_back([&] { whole_found = HashWhole(lane_chunks(0), 1); });
  for (int lane = 1; lane < lanes; ++lane)
    hashing.emplace_back([&, lane] { HashExtents(lane_chunks(lane), lane, nullptr); });
  HashExtents(lane_chunks(0), 0, progress);
  for (auto& thread : hashing) thread.join();
  // A hasher that stopped early (a failed read) leaves the other reading
  // thread of its lane waiting for room.
  for (auto& relay : relays) relay->Stop();
  for (auto& thread : reading) thread.join();
  if (progress) progress(hashed_, end_);
  return whole_found;
}

std::string Sweep::Outcome(bool whole, const std::string& whole_found) {
  std::string problem;
  for (const std::string& failed : read_problem_) {
    if (problem.empty() && !failed.empty()) problem = failed;
  }
  const std::uint64_t cut = *std::min_element(short_at_.begin(), short_at_.end());
  if (cut < end_) {
    for (FileCheck& file : files_) {
      if (file.size > 0 && !file.finished && file.damage.empty())
        file.damage = "the image ends before this file's data";
    }
    if (problem.empty()) {
      problem = "the image is cut short: it ends at byte " + std::to_string(cut) +
                ", its data goes on to byte " + std::to_string(end_);
    }
  }
  if (problem.empty() && whole && whole_found != whole_hex_) problem = whole_says_;
  return problem;
}

bool Sweep::Needed(int lane, std::uint64_t start, std::uint64_t stop, std::size_t& first) const {
  while (first < extents_.size() && extents_[first].end <= start) ++first;
  for (std::size_t e = first; e < extents_.size() && extents_[e].start < stop; ++e) {
    if (extents_[e].end > start && owner_[extents_[e].file] == lane) return true;
  }
  return false;
}

void Sweep::Read(UncachedFile& reader, Relay& relay, int lane, bool all, int phase, int stride) {
  std::size_t first = 0;
  // Where this thread's findings go: its lane's, or its own of the whole.
  const auto at = static_cast<std::size_t>(all ? phase : lane);
  const std::uint64_t step = kChunk * static_cast<std::uint64_t>(stride);
  for (std::uint64_t offset = kChunk * static_cast<std::uint64_t>(phase); offset < end_; offset += step) {
    const std::uint64_t stop = std::min<std::uint64_t>(offset + kChunk, end_);
    if (!all && !Needed(lane, offset, stop, first)) continue;
    Chunk* chunk = relay.Empty();
    if (chunk == nullptr) break;
    chunk->offset = offset;
    const auto want =
        static_cast<std::size_t>((stop - offset + kDirectAlign - 1) / kDirectAlign * kDirectAlign);
    ssize_t n = 0;
    {
      const ReadGate::Turn turn(all ? nullptr : &gate_);
      n = reader.ReadAt(offset, chunk->data, want);
    }
    if (n < 0) {
      read_problem_[at] =
          "reading the image failed at byte " + std::to_string(offset) + ": " + std::strerror(errno);
      chunk->error = errno;
    } else {
      chunk->size =
          static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(n), stop - offset));
    }
    // The image ends here.
    chunk->last = n < 0 || chunk->size < stop - offset;
    if (chunk->last) short_at_[at] = offset + chunk->size;
    relay.Pass();
    if (chunk->last) break;
  }
  relay.End();
}

void Sweep::HashExtents(Interleaved chunks, int lane, const ProgressFn& progress) {
  std::size_t next = 0;
  std::vector<std::size_t> active;
  while (const Chunk* chunk = chunks.Next(0)) {
    if (chunk->error != 0) break;
    const std::uint64_t offset = chunk->offset, stop = offset + chunk->size;
    while (next < extents_.size() && extents_[next].start < stop) {
      if (owner_[extents_[next].file] == lane) active.push_back(next);
      ++next;
    }
    for (const std::size_t e : active) {
      const Extent& extent = extents_[e];
      const std::uint64_t lo = std::max(offset, extent.start), hi = std::min(stop, extent.end);
      if (lo < hi) Feed(extent.file, chunk->data + (lo - offset), hi - lo);
    }
    std::erase_if(active, [&](std::size_t e) {
      if (extents_[e].end > stop) return false;
      if (extents_[e].last) Finish(extents_[e].file);
      return true;
    });
    hashed_ += chunk->size;
    if (progress) progress(hashed_, end_);
  }
}

std::string Sweep::HashWhole(Interleaved chunks, int user) {
  FileSum whole(whole_hash_);
  while (const Chunk* chunk = chunks.Next(user)) {
    if (chunk->error != 0) break;
    const std::uint64_t hi = std::min(chunk->offset + chunk->size, whole_size_);
    if (chunk->offset < hi) whole.Add(chunk->data, static_cast<std::size_t>(hi - chunk->offset));
  }
  return whole.Hex();
}

void Sweep::Feed(std::size_t index, const char* data, std::uint64_t length) {
  FileCheck& file = files_[index];
  if (!file.sum) file.sum = std::make_unique<FileSum>(file.hash);
  file.sum->Add(data, static_cast<std::size_t>(length));
}

void Sweep::Finish(std::size_t index) {
  FileCheck& file = files_[index];
  if (file.damage.empty() && file.sum && file.sum->Hex() != file.hex) file.damage = "checksum does not match";
  file.sum.reset();
  file.finished = true;
}

}  // namespace medium
