#include "httpd/pacer.h"

#include <algorithm>

namespace zebnet::httpd {

namespace {
// The bucket holds at most this much time's worth of bytes: enough to absorb timer
// slack at high rates, too little for a visible burst after the client was slow.
constexpr double kBurstSeconds = 0.05;
constexpr double kChunkSeconds = 0.02;
}  // namespace

Pacer::Pacer(uint64_t bytesPerSecond, StopSignal& stop)
    : rate_(bytesPerSecond), stop_(stop), last_(StopSignal::Clock::now()) {
  capacity_ = static_cast<double>(rate_) * kBurstSeconds;
}

size_t Pacer::chunkSize(size_t limit) const {
  if (rate_ == 0) return limit;
  const auto chunk = static_cast<size_t>(static_cast<double>(rate_) * kChunkSeconds);
  return std::clamp<size_t>(chunk, 1, limit);
}

void Pacer::refill(StopSignal::Clock::time_point now, double need) {
  const std::chrono::duration<double> elapsed = now - last_;
  last_ = now;
  // The bucket must be able to hold one whole chunk, however slow the rate.
  const double cap = std::max(capacity_, need);
  tokens_ = std::min(cap, tokens_ + elapsed.count() * static_cast<double>(rate_));
}

bool Pacer::acquire(size_t bytes) {
  if (rate_ == 0) return !stop_.stopped();
  const auto need = static_cast<double>(bytes);
  while (true) {
    refill(StopSignal::Clock::now(), need);
    if (tokens_ >= need) {
      tokens_ -= need;
      return !stop_.stopped();
    }
    const std::chrono::duration<double> wait((need - tokens_) / static_cast<double>(rate_));
    if (!stop_.sleepFor(std::chrono::duration_cast<StopSignal::Clock::duration>(wait)))
      return false;
  }
}

void Pacer::restart() {
  tokens_ = 0;
  last_ = StopSignal::Clock::now();
}

}  // namespace zebnet::httpd
