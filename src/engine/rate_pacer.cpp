// The rate pacer's bucket and turns; see engine/rate_pacer.h for the rule
// and the bound it keeps.
#include "engine/rate_pacer.h"

#include <algorithm>

namespace zebnet::engine {

void RatePacer::start(uint64_t bytesPerSecond, uint32_t nowMs) noexcept {
  *this = RatePacer{};
  if (bytesPerSecond == 0) return;
  const uint64_t limit = std::min(bytesPerSecond, kMaxRate);
  const uint64_t bucketBytes = std::max<uint64_t>(1, limit / 5);
  // L bytes per second less a tenth of the bucket: a full bucket and ten
  // seconds of filling make ten seconds of the limit, never more.  In
  // millionths of a byte per millisecond that is 1000 L - 100 C, positive
  // for every L (C is at most L / 5, or 1 byte where L < 5).
  rate_ = 1000 * limit - 100 * bucketBytes;
  capacity_ = bucketBytes * kUnit;
  quantum_ = std::max(kUnit, capacity_ / 2);
  tokens_ = capacity_;
  lastMs_ = nowMs;
}

void RatePacer::refill(uint32_t nowMs) noexcept {
  const uint32_t elapsed = nowMs - lastMs_;  // the tick count wraps; the difference does not
  lastMs_ = nowMs;
  const uint64_t room = capacity_ - tokens_;
  // Compared by division first, so the product below cannot overflow.
  if (elapsed > room / rate_) {
    tokens_ = capacity_;
  } else {
    tokens_ += std::min(room, elapsed * rate_);
  }
}

size_t RatePacer::allowance(uint32_t nowMs) noexcept {
  if (!active()) return kUnpaced;
  refill(nowMs);
  return static_cast<size_t>(tokens_ / kUnit);
}

void RatePacer::charge(size_t n) noexcept {
  if (!active()) return;
  // Never more than the bucket holds (a read takes at most the allowance).
  tokens_ -= n > tokens_ / kUnit ? tokens_ : uint64_t{n} * kUnit;
}

void RatePacer::hold(uint32_t slot, uint64_t requestId) noexcept {
  if (!active() || slot >= kSlots) return;
  heldMask_ |= 1u << slot;
  heldRequest_[slot] = requestId;
}

uint32_t RatePacer::waitMs(uint32_t nowMs) noexcept {
  if (!holding()) return kNoWait;
  refill(nowMs);
  if (tokens_ >= quantum_) return 0;
  const uint64_t missing = quantum_ - tokens_;
  return static_cast<uint32_t>((missing + rate_ - 1) / rate_);
}

int32_t RatePacer::takeTurn(uint32_t nowMs, std::span<const uint64_t, kSlots> requestIds) noexcept {
  if (!holding()) return -1;
  refill(nowMs);
  if (tokens_ < quantum_) return -1;
  for (uint32_t step = 0; step < kSlots; ++step) {
    const uint32_t slot = (nextTurn_ + step) % kSlots;
    const uint32_t bit = 1u << slot;
    if ((heldMask_ & bit) == 0) continue;
    heldMask_ &= ~bit;
    // A slot closed or given another request since: nothing of it waits.
    if (requestIds[slot] == 0 || requestIds[slot] != heldRequest_[slot]) continue;
    nextTurn_ = (slot + 1) % kSlots;
    return static_cast<int32_t>(slot);
  }
  return -1;
}

}  // namespace zebnet::engine
