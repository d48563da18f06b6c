// Ordered delivery; see engine/ordered_delivery.h for the rules.
#include "engine/ordered_delivery.h"

#include <algorithm>
#include <iterator>

namespace zebnet::engine {

void OrderedDelivery::begin(ZnSink sink, void* user, uint64_t window, bool md5,
                            std::optional<DigestKind> kind) {
  sink_ = sink;
  user_ = user;
  window_ = window;
  stopped_ = false;
  delivered_ = 0;
  waiting_.clear();
  waitingBytes_ = 0;
  heldMask_ = 0;
  // 0 stands for no request, and paced() refuses that id, so a fresh slot never counts as paced.
  std::fill(std::begin(pacedRequest_), std::end(pacedRequest_), 0);
  md5_.reset();
  other_.reset();
  // Without a sink no digest is set up, and finishDigests then returns its result untouched.
  if (sink == nullptr) return;
  if (md5) md5_.emplace(DigestKind::kMd5);
  if (kind) other_.emplace(*kind);
}

bool OrderedDelivery::give(const char* data, size_t n) {
  if (stopped_) return false;
  // The digests see exactly what the sink is handed, in the same order.
  if (md5_) md5_->update(data, static_cast<uint32_t>(n));
  if (other_) other_->update(data, static_cast<uint32_t>(n));
  const int32_t answer = sink_(user_, reinterpret_cast<const uint8_t*>(data), n);
  // Counted as taken either way: the sink has seen the bytes.
  delivered_ = delivered_.load() + n;
  // A refusal holds until the next begin(): give and accept hand nothing more to the sink.
  if (answer != 0) stopped_ = true;
  return !stopped_;
}

bool OrderedDelivery::accept(uint64_t pos, std::span<const char> data) {
  if (!active() || data.empty()) return !stopped_;
  if (stopped_) return false;
  const uint64_t prefix = delivered_;
  const uint64_t end = pos + data.size();
  if (end <= prefix) return true;  // delivered already
  // With 100 bytes delivered, data for [80, 130) loses its first 20 bytes and the sink gets [100,
  // 130).
  if (pos < prefix) {
    data = data.subspan(static_cast<size_t>(prefix - pos));
    pos = prefix;
  }
  if (pos > prefix) {
    keep(pos, data);
    return true;
  }
  // The prefix has just moved, so waiting bytes may now join it.
  return give(data.data(), data.size()) && deliverWaiting();
}

// Stores only the gaps between entries, which keeps them from overlapping. With [100, 150) and
// [200, 250) waiting, data for [120, 260) adds [150, 200) and [250, 260).
void OrderedDelivery::keep(uint64_t pos, std::span<const char> data) {
  const uint64_t start = pos;
  const uint64_t end = pos + data.size();
  // Skip what an entry before `pos` already holds.
  auto it = waiting_.upper_bound(pos);
  if (it != waiting_.begin()) {
    const auto& before = *std::prev(it);
    pos = std::max(pos, before.first + before.second.size());
  }
  while (pos < end) {
    it = waiting_.lower_bound(pos);
    const uint64_t stop = it == waiting_.end() ? end : std::min(end, it->first);
    if (stop > pos) {
      // `pos` may have moved past covered bytes, so the offset counts from the original start.
      const char* from = data.data() + (pos - start);
      waiting_.emplace_hint(it, pos, std::vector<char>(from, from + (stop - pos)));
      waitingBytes_ += stop - pos;
    }
    if (it == waiting_.end()) break;
    pos = std::max(stop, it->first + it->second.size());
  }
}

bool OrderedDelivery::deliverWaiting() {
  while (!waiting_.empty()) {
    auto it = waiting_.begin();
    // Read again in each round, since give() moves it.
    const uint64_t prefix = delivered_;
    if (it->first > prefix) return true;
    const std::vector<char>& bytes = it->second;
    const uint64_t end = it->first + bytes.size();
    bool ok = true;
    // An entry wholly below the prefix was delivered from another stream meanwhile; it is erased
    // without a call to the sink.
    if (end > prefix) {
      const auto skip = static_cast<size_t>(prefix - it->first);
      ok = give(bytes.data() + skip, bytes.size() - skip);
    }
    // `bytes` refers into the entry, so the erase comes last. It happens on a refusal too, as the
    // sink has already seen the bytes.
    waitingBytes_ -= bytes.size();
    waiting_.erase(it);
    if (!ok) return false;
  }
  return true;
}

size_t OrderedDelivery::room(uint64_t pos) const noexcept {
  if (!active()) return kUnbounded;
  const uint64_t limit = windowEnd();
  if (pos >= limit) return 0;
  return static_cast<size_t>(std::min<uint64_t>(limit - pos, kUnbounded));
}

void OrderedDelivery::hold(uint32_t slot, uint64_t requestId, uint64_t pos) noexcept {
  if (slot >= kSlots) return;
  heldMask_ |= 1u << slot;
  held_[slot] = Hold{requestId, pos};
  // Stays after the release, so paced() keeps answering true for this request until the slot holds
  // another one or a new job begins.
  pacedRequest_[slot] = requestId;
}

bool OrderedDelivery::paced(uint32_t slot, uint64_t requestId) const noexcept {
  return slot < kSlots && requestId != 0 && pacedRequest_[slot] == requestId;
}

uint32_t OrderedDelivery::release(std::span<const uint64_t, kSlots> requestIds) noexcept {
  if (heldMask_ == 0) return 0;
  // A window of 4 MiB asks for 512 KiB of room, one of 16 MiB for 1 MiB. The floor of 1 keeps a
  // tiny window from waking a slot that has no room at all.
  const uint64_t enough = std::min(kReleaseRoom, std::max<uint64_t>(window_ / 8, 1));
  uint32_t released = 0;
  for (uint32_t k = 0; k < kSlots; ++k) {
    const uint32_t bit = 1u << k;
    if ((heldMask_ & bit) == 0) continue;
    if (requestIds[k] != held_[k].request) {
      heldMask_ &= ~bit;  // its request is gone: nothing to wake
      continue;
    }
    if (room(held_[k].pos) < enough) continue;
    heldMask_ &= ~bit;
    released |= bit;
  }
  return released;
}

// With length 1000, a waiting [900, 1100) shrinks to [900, 1000) and takes 100 off waitingBytes_;
// entries that start at 1000 or later go entirely.
void OrderedDelivery::dropFrom(uint64_t length) {
  auto it = waiting_.lower_bound(length);
  if (it != waiting_.begin()) {
    auto& before = *std::prev(it);
    const uint64_t end = before.first + before.second.size();
    if (end > length) {
      waitingBytes_ -= end - length;
      before.second.resize(static_cast<size_t>(length - before.first));
    }
  }
  for (auto k = it; k != waiting_.end(); ++k) waitingBytes_ -= k->second.size();
  waiting_.erase(it, waiting_.end());
}

RunningDigest::Result OrderedDelivery::finishDigests() {
  RunningDigest::Result result;
  if (md5_) {
    // The buffer has room for the longest digest; only as many bytes as the MD5 field holds are
    // copied out.
    uint8_t out[kMaxDigestLength] = {};
    result.md5Ok = md5_->final(out);
    std::copy_n(out, sizeof result.md5, result.md5);
    md5_->init();
  }
  if (other_) {
    result.digestOk = other_->final(result.digest);
    other_->init();
  }
  return result;
}

}  // namespace zebnet::engine
