// Tail sharing and the far-behind rule; see engine/tail_sharing.h for why.
#include "engine/tail_sharing.h"

#include <algorithm>

#include "engine/supervision.h"

namespace zebnet::engine {

namespace {

[[nodiscard]] bool busy(const ConnSlot& slot) noexcept { return slot.request != nullptr; }

// What a mirror has shown: its peak millisecond rate, or within the first
// second of the job (before any rate is known) its whole-second figure.
[[nodiscard]] uint32_t serverSpeed(const ServerEntry& server) {
  return server.peakSpeed() != 0 ? server.peakSpeed() : server.maxSpeed();
}

}  // namespace

// The best estimate of a busy slot's rate: its own measured rate, else what
// its mirror has shown (a young request's own figures are mostly its
// start-up).  0 when nothing has been measured.
uint32_t TailSharing::estimatedSpeed(uint32_t k) const {
  const SlotRate& rate = rates_[k];
  if (rate.request == slots_[k].requestId && rate.rate != 0) return rate.rate;
  return serverSpeed(servers_[slots_[k].server]);
}

// What the owner of a segment runs at now, for choosing the segment to cut
// and where: its recent rate once known (a stalled connection counts as
// one byte a second, so it finishes last and keeps the least), else as
// estimatedSpeed.  Under a rate limit of the host's own a connection held
// back by the pacer is not stalled, so there the average stays the measure.
uint32_t TailSharing::recentSpeed(const TailMode& mode, uint32_t k) const {
  const SlotRate& rate = rates_[k];
  if (!mode.rateLimited && rate.request == slots_[k].requestId && rate.recentKnown) {
    return std::max(rate.recent, 1u);
  }
  return estimatedSpeed(k);
}

// Whether the owner of a segment has brought nothing for the last one to two
// kRecentStepMs (a connection in loss recovery that backs off, a server that
// stopped sending).  Never under a rate limit of the host's own.
bool TailSharing::stalledOwner(const TailMode& mode, uint32_t k) const {
  const SlotRate& rate = rates_[k];
  return !mode.rateLimited && rate.request == slots_[k].requestId && rate.recentKnown &&
         rate.recent == 0;
}

// The usable mirror that has shown the best speed; -1 when none has.
int32_t TailSharing::fastestServer() const {
  int32_t best = -1;
  uint32_t bestSpeed = 0;
  for (uint32_t i = 0; i < servers_.count() && i < kMaxServers; ++i) {
    const ServerEntry& server = servers_[i];
    const uint32_t speed = serverSpeed(server);
    if (server.disabled() || speed <= bestSpeed) continue;
    best = static_cast<int32_t>(i);
    bestSpeed = speed;
  }
  return best;
}

// What a new request to mirror `server` can expect: the mean of the rates
// its busy connections measure now, or, when none has one, the best it has
// shown.  The peak is what one connection once did; over a lossy link that
// is an outlier that few connections reach, and a share planned on it would
// be too short for the new stream and too long for its owner.
uint32_t TailSharing::expectedSpeed(uint32_t server) const {
  uint64_t sum = 0;
  uint32_t count = 0;
  for (uint32_t k = 0; k < kSlots; ++k) {
    const ConnSlot& slot = slots_[k];
    const SlotRate& rate = rates_[k];
    if (!busy(slot) || slot.server != server) continue;
    if (rate.request != slot.requestId || rate.rate == 0) continue;
    sum += rate.rate;
    ++count;
  }
  return count != 0 ? static_cast<uint32_t>(sum / count) : serverSpeed(servers_[server]);
}

bool TailSharing::heldBy(uint32_t i) const {
  const int32_t owner = plan_[i].owner;
  return owner >= 0 && slots_[owner].segment == static_cast<int32_t>(i);
}

bool TailSharing::makeRoom(uint32_t& target) {
  if (runMode_.openConnections() < kMaxSegments) return true;
  for (uint32_t i = 0; i + 1 < runMode_.openConnections(); ++i) {
    if (!plan_[i].complete() || heldBy(i)) continue;
    plan_[i + 1].start = plan_[i].start;
    for (uint32_t k = i; k + 1 < runMode_.openConnections(); ++k) plan_[k] = plan_[k + 1];
    runMode_.setOpenConnections(runMode_.openConnections() - 1);
    plan_[runMode_.openConnections()] = Segment{0, 0, 0, -1};
    for (ConnSlot& slot : slots_) {
      if (slot.segment > static_cast<int32_t>(i)) --slot.segment;
    }
    if (target > i) --target;
    return true;
  }
  return false;
}

void TailSharing::insertBoundary(uint32_t target, uint64_t boundary) {
  for (uint32_t k = runMode_.openConnections(); k > target + 1; --k) plan_[k] = plan_[k - 1];
  for (ConnSlot& slot : slots_) {
    if (slot.segment > static_cast<int32_t>(target)) ++slot.segment;
  }
  Segment& cut = plan_[target];
  plan_[target + 1] = Segment{boundary, cut.end, boundary, -1};
  cut.end = boundary;
  runMode_.setOpenConnections(runMode_.openConnections() + 1);
}

void TailSharing::clearRates() noexcept {
  for (SlotRate& rate : rates_) rate = SlotRate{};
}

void TailSharing::continueRate(uint32_t slot, const SlotRate& rate, uint64_t request) noexcept {
  rates_[slot] = rate;
  rates_[slot].request = request;
}

void advanceRecentRate(SlotRate& rate, uint32_t now, uint64_t bytes) noexcept {
  if (!rate.sampled) {
    rate.sampled = true;
    rate.newerMs = now;
    rate.newerBytes = bytes;
    return;
  }
  if (now - rate.newerMs >= kRecentStepMs) {
    rate.olderMs = rate.newerMs;
    rate.olderBytes = rate.newerBytes;
    rate.newerMs = now;
    rate.newerBytes = bytes;
    rate.recentKnown = true;
  }
  if (!rate.recentKnown) return;
  const uint32_t elapsed = now - rate.olderMs;
  const uint64_t got = bytes - std::min(bytes, rate.olderBytes);
  rate.recent = elapsed == 0
                    ? 0
                    : static_cast<uint32_t>(std::min<uint64_t>(got * 1000 / elapsed, UINT32_MAX));
}

void TailSharing::measureRates(uint32_t now) {
  for (uint32_t k = 0; k < kSlots; ++k) {
    const ConnSlot& slot = slots_[k];
    SlotRate& rate = rates_[k];
    if (!busy(slot)) {
      rate = SlotRate{};
      continue;
    }
    if (rate.request != slot.requestId) rate = SlotRate{slot.requestId, now, slot.bytes, false, 0};
    const uint32_t elapsed = now - rate.anchorMs;
    if (elapsed < kRateWindowMs) continue;
    if (!rate.started) {
      rate.started = true;
      const uint64_t early = slot.bytes - std::min(slot.bytes, rate.anchorBytes);
      rate.earlyRate =
          static_cast<uint32_t>(std::min<uint64_t>(early * 1000 / elapsed, UINT32_MAX));
      rate.anchorMs = now;
      rate.anchorBytes = slot.bytes;
      advanceRecentRate(rate, now, slot.bytes);
      continue;
    }
    advanceRecentRate(rate, now, slot.bytes);
    const uint64_t bytes = slot.bytes - std::min(slot.bytes, rate.anchorBytes);
    rate.rate = static_cast<uint32_t>(std::min<uint64_t>(bytes * 1000 / elapsed, UINT32_MAX));
    servers_.notePeakSpeed(slot.server, rate.rate);
  }
}

bool TailSharing::issueOnMirror(uint32_t slot, uint32_t segment, int32_t server) {
  if (server >= 0) {
    uint32_t order[kMaxServers];
    const uint32_t count = std::min(servers_.count(), kMaxServers);
    orderServers(servers_.data(), count, order);
    // The choice passes over (and clears) these skips on its way to the
    // mirror; a failure there goes on down the order as usual.
    for (uint32_t k = 0; k < count && order[k] != static_cast<uint32_t>(server); ++k) {
      servers_.skipOnce(order[k]);
    }
  }
  return requests_.issueRequest(slot, segment);
}

bool TailSharing::issueOnFastest(uint32_t slot, uint32_t segment) {
  return issueOnMirror(slot, segment, fastestServer());
}

uint64_t tailBoundary(uint64_t pos, uint64_t end, uint32_t ownerSpeed, uint32_t newSpeed,
                      uint64_t unit) noexcept {
  if (pos >= end || ownerSpeed == 0 || newSpeed == 0 || unit == 0) return 0;
  const uint64_t remaining = end - pos;
  // A rate-limited server sends in bursts of up to a second's worth, so the
  // owner may be that far ahead of what it has written; one far slower than
  // the new stream is overtaken at once anyway and keeps a quarter second.
  const bool farSlower = newSpeed / ownerSpeed >= kSlowRatio;
  const uint64_t keep = std::clamp<uint64_t>(farSlower ? ownerSpeed / kTailKeepDivisor : ownerSpeed,
                                             kTailMinBytes, kTailKeepMax);
  const uint64_t minNew = tailMinNewBytes(newSpeed);
  if (end < minNew || pos > UINT64_MAX - keep - unit) return 0;
  const uint64_t low = (pos + keep + unit - 1) / unit * unit;
  const uint64_t high = (end - minNew) / unit * unit;
  if (low > high) return 0;

  // Both finish together when the owner's share is in proportion to its
  // speed.  A double holds the share closely enough: the cut is rounded to a
  // whole unit anyway.
  const double share = static_cast<double>(ownerSpeed) /
                       (static_cast<double>(ownerSpeed) + static_cast<double>(newSpeed));
  const auto exact = pos + static_cast<uint64_t>(static_cast<double>(remaining) * share);
  // An owner far slower than the new stream keeps only the least: more slots
  // are likely to come free and share the rest, while its own part cannot
  // be shared by anyone.
  const uint64_t boundary =
      farSlower ? low : std::clamp((exact + unit / 2) / unit * unit, low, high);

  const uint64_t before = projectedMs(remaining, ownerSpeed);
  const uint64_t after =
      std::max(projectedMs(boundary - pos, ownerSpeed), projectedMs(end - boundary, newSpeed));
  if (before < after + kTailMinGainMs) return 0;
  return boundary;
}

bool farBehind(uint64_t remaining, uint32_t speed, uint64_t jobRemainingMs) noexcept {
  if (speed == 0) return false;
  const uint64_t own = projectedMs(remaining, speed);
  return own > jobRemainingMs * kFarBehindFactor && own >= jobRemainingMs + kFarBehindMarginMs;
}

bool TailSharing::shareTail(const TailMode& mode, uint32_t freedSlot) {
  if (mode.singleStream || runMode_.openConnections() < 2 || plan_[0].end == 0) return true;
  if (freedSlot >= kSlots || busy(slots_[freedSlot])) return true;
  const int32_t fastest = fastestServer();
  if (fastest < 0) return true;
  const uint32_t best = expectedSpeed(static_cast<uint32_t>(fastest));

  // Of the segments that can be cut with a gain, the one whose owner would
  // finish last.  A stalled owner would finish last of all; it may be back
  // at any moment or only after seconds, so its whole rest is moved to the
  // freed slot (boundary 0 below), however little is left.
  uint32_t target = kMaxSegments;
  uint64_t boundary = 0;
  uint64_t latest = 0;
  bool move = false;
  for (uint32_t i = 0; i < runMode_.openConnections(); ++i) {
    const Segment& segment = plan_[i];
    if (segment.complete() || !heldBy(i)) continue;
    const auto owner = static_cast<uint32_t>(segment.owner);
    if (!busy(slots_[owner])) continue;
    const uint32_t speed = recentSpeed(mode, owner);
    if (speed == 0) continue;
    const bool stalled = stalledOwner(mode, owner);
    const uint64_t cut =
        stalled ? 0 : tailBoundary(segment.pos, segment.end, speed, best, kSegmentUnit);
    const uint64_t ms = projectedMs(segment.end - segment.pos, speed);
    if ((cut == 0 && !stalled) || (target != kMaxSegments && ms <= latest)) continue;
    target = i;
    boundary = cut;
    latest = ms;
    move = stalled;
  }
  if (target == kMaxSegments) return true;
  if (move) {
    requests_.closeSlot(static_cast<uint32_t>(plan_[target].owner));
    return issueOnFastest(freedSlot, target) || anyBusy();
  }
  if (!makeRoom(target)) return true;
  insertBoundary(target, boundary);
  return issueOnFastest(freedSlot, target + 1) || anyBusy();
}

uint64_t frontBoundary(uint64_t pos, uint64_t end, uint64_t unit) noexcept {
  if (unit == 0 || pos >= end || end < kTailMinNewBytes || pos > UINT64_MAX - kTailKeepMax - unit) {
    return 0;
  }
  const uint64_t low = (pos + kTailKeepMax + unit - 1) / unit * unit;
  const uint64_t high = (end - kTailMinNewBytes) / unit * unit;
  if (low > high) return 0;
  const uint64_t middle = pos + (end - pos) / 2;
  return std::clamp((middle + unit / 2) / unit * unit, low, high);
}

bool downloadSlowerThanHash(uint64_t received, uint32_t elapsedMs, uint64_t hashRate) noexcept {
  if (elapsedMs < kRateWindowMs || hashRate == 0) return false;
  return received / elapsedMs * 1000 < hashRate;
}

// Cuts the unfinished segment nearest the front that is long enough and
// gives its far half to `freedSlot`.  False: the run must end.
bool TailSharing::helpFront(const TailMode& mode, uint32_t freedSlot) {
  if (mode.singleStream || runMode_.openConnections() < 2 || plan_[0].end == 0) return true;
  if (freedSlot >= kSlots || busy(slots_[freedSlot])) return true;
  for (uint32_t i = 0; i < runMode_.openConnections(); ++i) {
    const Segment& segment = plan_[i];
    if (segment.complete() || !heldBy(i) || !busy(slots_[segment.owner])) continue;
    const uint64_t boundary = frontBoundary(segment.pos, segment.end, kSegmentUnit);
    if (boundary == 0) continue;
    uint32_t target = i;
    if (!makeRoom(target)) return true;
    insertBoundary(target, boundary);
    return issueOnFastest(freedSlot, target + 1) || anyBusy();
  }
  return true;
}

bool TailSharing::employAfterPlan(const TailMode& mode, const DigestPace& pace,
                                  uint32_t freedSlot) {
  if (!mode.takesDigest) return shareTail(mode, freedSlot);
  if (!downloadSlowerThanHash(pace.received, pace.elapsedMs, pace.hashRate)) {
    return helpFront(mode, freedSlot);
  }
  if (!shareTail(mode, freedSlot)) return false;
  return freedSlot >= kSlots || busy(slots_[freedSlot]) || helpFront(mode, freedSlot);
}

bool TailSharing::shareTailWithIdleSlots(const TailMode& mode) {
  // A digest job and a sink job (its window, engine/delivery_plan.h) keep
  // their own rules for free slots.
  if (mode.singleStream || mode.awaitingFirstResponse || mode.takesDigest || mode.sink) {
    return true;
  }
  for (uint32_t k = 0; k < kSlots; ++k) {
    if (((mode.usedSlots >> k) & 1u) == 0 || busy(slots_[k])) continue;
    // A planned segment nobody works on comes first, as for a freed slot.
    bool planned = false;
    for (uint32_t i = 0; i < runMode_.openConnections() && !planned; ++i) {
      if (plan_[i].complete() || plan_[i].owner != -1) continue;
      planned = true;
      if (!requests_.issueRequest(k, i) && !anyBusy()) return false;
    }
    if (!planned && !shareTail(mode, k)) return false;
  }
  return true;
}

bool TailSharing::shouldMoveFarBehind(const TailMode& mode, uint32_t k, uint32_t /*maxCur*/) const {
  if (mode.singleStream || k >= kSlots) return false;
  const ConnSlot& slot = slots_[k];
  if (!busy(slot)) return false;
  // Below kFastEnoughRate a judged connection is left to the slow-link rule.
  const bool judged = slot.curSpeed != 0;
  if (judged && slot.curSpeed < kFastEnoughRate) return false;
  if (slot.segment < 0 || static_cast<uint32_t>(slot.segment) >= runMode_.openConnections())
    return false;
  const Segment& segment = plan_[slot.segment];
  if (segment.complete()) return false;
  // The new request goes to the fastest mirror; moving pays only when that
  // is another one.  The millisecond rates are compared (the whole-second
  // figures of a young fast request are too low to be compared with).
  const int32_t fastest = fastestServer();
  if (fastest < 0 || static_cast<uint32_t>(fastest) == slot.server) return false;
  const SlotRate& rate = rates_[k];
  const bool measured = rate.request == slot.requestId && rate.started;
  uint32_t own = 0;
  uint32_t ratio = kFarBehindRatio;
  if (measured && rate.rate != 0) {
    own = rate.rate;
  } else if (judged) {
    own = estimatedSpeed(k);
  } else if (measured) {
    // Not judged and only the first window known: that window's rate, and
    // only a connection far slower than the fastest mirror.
    own = rate.earlyRate;
    ratio = kSlowRatio;
  }
  if (own == 0 || serverSpeed(servers_[fastest]) / own < ratio) return false;

  // What the other connections still have to do, at their rates.
  uint64_t othersBytes = 0;
  uint64_t othersRate = 0;
  for (uint32_t i = 0; i < runMode_.openConnections(); ++i) {
    if (i == k || !busy(slots_[i])) continue;
    const int32_t g = slots_[i].segment;
    if (g < 0 || plan_[g].complete()) continue;
    othersBytes += plan_[g].end - plan_[g].pos;
    othersRate += estimatedSpeed(i);
  }
  const uint64_t othersMs = othersRate == 0 ? 0 : projectedMs(othersBytes, othersRate);
  return farBehind(segment.end - segment.pos, own, othersMs);
}

}  // namespace zebnet::engine
