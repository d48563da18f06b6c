/*
 * Keeps a job's table of mirrors, ranks them and picks the one for the next request. Ranking sorts
 * an array of indices and leaves the entries in place, so an index handed out stays valid until
 * the group is reset. What a mirror does feeds back into the ranking: failures, measured speeds
 * and the mark of having been chosen are the keys comesFirst compares. The forms that take a tick
 * count put waiting mirrors out of use for one choice, then give them back, and ask again without
 * the wait if nothing was found.
 */
#include "engine/mirrors.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/last_error.h"

namespace zebnet {

// Leaves index_ at 0, so whoever clears the table must number the entries again: comesFirst needs
// distinct indices to break its last tie.
void ServerEntry::clear() noexcept {
  target_ = net::Target{};
  chosen_ = false;
  minSpeed_ = 0;
  maxSpeed_ = 0;
  disabled_ = skipOnce_ = false;
  failures_ = index_ = lastError_ = 0;
  badLength_ = noRanges_ = false;
  httpStatus_ = 0;
  bytes_ = 0;
  responses_ = 0;
  excludedNoRanges_ = encodingNoted_ = false;
  peakSpeed_ = 0;
  waitAsked_ = false;
  notBeforeMs_ = 0;
  failedRequest_ = 0;
  std::memset(&peer_, 0, sizeof peer_);
}

namespace engine {

void markNotConnected(PeerInfo& peer) noexcept {
  std::memset(&peer, 0, sizeof peer);
  peer.error = platform::kWsaeNotConn;
}

bool comesFirst(const ServerEntry& b, const ServerEntry& a) noexcept {
  if (a.disabled() != b.disabled()) return !b.disabled();
  if (a.chosen() != b.chosen()) return !b.chosen();
  if (a.failures() != b.failures()) return b.failures() < a.failures();
  // As signed values kNoMeasurement becomes -1 and loses even to a measured speed of 0; unsigned
  // it would beat every real speed.
  const auto speedA = static_cast<int32_t>(a.minSpeed());
  const auto speedB = static_cast<int32_t>(b.minSpeed());
  if (speedA != speedB) return speedB > speedA;
  return b.index() < a.index();
}

void orderServers(const ServerEntry* servers, uint32_t count, uint32_t* order) noexcept {
  for (uint32_t i = 0; i < count; ++i) order[i] = i;
  // Exchange sort: ten entries at most, and the keys make the order total.
  for (uint32_t p = 0; p + 1 < count; ++p) {
    // After the inner loop order[p] holds the best of the entries from p on, so the next round
    // need not look at it again.
    for (uint32_t q = p + 1; q < count; ++q) {
      if (comesFirst(servers[order[q]], servers[order[p]])) std::swap(order[p], order[q]);
    }
  }
}

Mirrors::Mirrors() noexcept {
  for (uint32_t i = 0; i < kMaxServers; ++i) {
    entries_[i].clear();
    entries_[i].index_ = i;
    markNotConnected(entries_[i].peer_);
  }
}

// An empty table, or one with its best entry disabled, returns before the status is touched. Past
// that point the failure is recorded first, so the later returns of -1 can leave it standing.
int32_t Mirrors::chooseServer(JobStatus& status) noexcept {
  uint32_t order[kMaxServers];
  // setCount stores whatever it is given, so the count is limited here to the size of the arrays.
  const uint32_t count = count_ < kMaxServers ? count_ : kMaxServers;
  orderServers(entries_.data(), count, order);
  if (count == 0 || entries_[order[0]].disabled_) return -1;  // every server out of use

  status.fail(ZN_ERR_NO_VALID_SERVER, diag::Msg::kNoValidServer);

  int32_t chosen = -1;
  uint32_t pos = 0;
  for (; pos < count; ++pos) {
    ServerEntry& server = entries_[order[pos]];
    // The flag is used up by this look. If the only two usable mirrors both carry it, this call
    // clears both and returns -1, and the next call can choose the better one.
    if (server.skipOnce_) {
      server.skipOnce_ = false;
      continue;
    }
    if (server.disabled_) return -1;  // the rest of the order is out of use too
    chosen = static_cast<int32_t>(order[pos]);
    // The mark moves this mirror behind the untried ones for the next choice. Three fresh mirrors
    // are so chosen as 0, 1, 2 before failures and speeds decide among them.
    markChosen(order[pos]);
    break;
  }
  if (chosen < 0) return -1;
  // A skip lasts until the next choice that reaches the server or passes it.
  for (uint32_t later = pos + 1; later < count; ++later) entries_[order[later]].skipOnce_ = false;
  status.recordCode(0);
  return chosen;
}

namespace {
// The most a Retry-After holds a mirror back: a day, far below the tick
// count's wrap.
constexpr int64_t kMostRetryAfterSeconds = 86400;
}  // namespace

void Mirrors::noteRetryAfter(uint32_t server, int64_t seconds, uint32_t nowMs) noexcept {
  if (server >= kMaxServers) return;
  // A negative wait becomes 0 and is over at once. The upper limit gives 86,400,000 ms, which fits
  // 32 bits and stays below the 2^31 that the signed comparison in holdBackWaiting can tell apart.
  const int64_t held = std::clamp<int64_t>(seconds, 0, kMostRetryAfterSeconds);
  entries_[server].waitAsked_ = true;
  entries_[server].notBeforeMs_ = nowMs + static_cast<uint32_t>(held * 1000);
}

// The caller must pass `held` on to giveBack after its choice, or the waiting mirrors stay out of
// use.
bool Mirrors::holdBackWaiting(uint32_t nowMs, bool (&held)[kMaxServers]) noexcept {
  const uint32_t count = count_ < kMaxServers ? count_ : kMaxServers;
  bool any = false;
  for (uint32_t i = 0; i < kMaxServers; ++i) held[i] = false;
  for (uint32_t i = 0; i < count; ++i) {
    ServerEntry& server = entries_[i];
    if (!server.waitAsked_) continue;
    // The signed difference stays right when the tick count wraps: with notBeforeMs_ 500 and nowMs
    // 0xFFFFFF00 it is 756, so the mirror still waits. Dropping a finished wait keeps its old time
    // from looking like a future one 2^31 ms later.
    if (static_cast<int32_t>(server.notBeforeMs_ - nowMs) <= 0) {
      server.waitAsked_ = false;  // its time has come
      continue;
    }
    // Only mirrors that were in use are marked as held. Otherwise giveBack would bring back one
    // that was disabled for another reason.
    if (!server.disabled_) {
      held[i] = true;
      any = true;
      server.disabled_ = true;
    }
  }
  return any;
}

void Mirrors::giveBack(const bool (&held)[kMaxServers]) noexcept {
  for (uint32_t i = 0; i < kMaxServers; ++i) {
    if (held[i]) entries_[i].disabled_ = false;
  }
}

int32_t Mirrors::chooseServer(JobStatus& status, uint32_t nowMs) noexcept {
  // Those still waiting are out of use for this one choice.
  bool held[kMaxServers] = {};
  const bool any = holdBackWaiting(nowMs, held);
  const int32_t chosen = chooseServer(status);
  // Must come before the second attempt below, which would otherwise still find the waiting
  // mirrors disabled.
  giveBack(held);
  // No other mirror can serve: the one that asked to wait is asked anyway.
  return chosen >= 0 || !any ? chosen : chooseServer(status);
}

// Not const, because it drops finished waits and flips disabled_ for the length of the look.
// Unlike a choice it uses up no skip and marks nothing as chosen.
int32_t Mirrors::nextChoice(uint32_t nowMs) noexcept {
  bool held[kMaxServers] = {};
  const bool any = holdBackWaiting(nowMs, held);
  const int32_t next = nextChoice();
  giveBack(held);
  return next >= 0 || !any ? next : nextChoice();
}

int32_t Mirrors::nextChoice() const noexcept {
  uint32_t order[kMaxServers];
  const uint32_t count = count_ < kMaxServers ? count_ : kMaxServers;
  orderServers(entries_.data(), count, order);
  for (uint32_t pos = 0; pos < count; ++pos) {
    const ServerEntry& server = entries_[order[pos]];
    // Disabled mirrors sort last, so nothing usable can follow.
    if (server.disabled_) return -1;
    if (!server.skipOnce_) return static_cast<int32_t>(order[pos]);
  }
  return -1;
}

void Mirrors::countFailure(uint32_t i, uint32_t limit, uint64_t requestId,
                           bool keepInUse) noexcept {
  ServerEntry& server = entries_[i];
  server.failures_ += 1;
  // Failures may be reported out of request order, so the highest id is kept. After failures of
  // requests 12 and then 9 it stays 12: progress on request 11 clears nothing, progress on 13
  // does.
  server.failedRequest_ = std::max(server.failedRequest_, requestId);
  // With keepInUse the failure still counts, so the next one without it can reach the limit at
  // once.
  if (!keepInUse && server.failures_ >= limit) server.disabled_ = true;
}

void Mirrors::noteProgress(uint32_t i, uint64_t requestId) noexcept {
  ServerEntry& server = entries_[i];
  // Clears the count only; a mirror already out of use stays out.
  if (requestId > server.failedRequest_) server.failures_ = 0;
}

void Mirrors::takeOutOfUse(uint32_t i) noexcept { entries_[i].disabled_ = true; }

void Mirrors::takeOutOfUse(uint32_t i, uint32_t error) noexcept {
  entries_[i].disabled_ = true;
  entries_[i].lastError_ = error;
}

void Mirrors::excludeNoRanges(uint32_t i) noexcept {
  entries_[i].disabled_ = true;
  // The separate mark lets startOver tell this mirror from those disabled for good.
  entries_[i].excludedNoRanges_ = true;
}

void Mirrors::skipOnce(uint32_t i) noexcept { entries_[i].skipOnce_ = true; }

void Mirrors::markChosen(uint32_t i) noexcept { entries_[i].chosen_ = true; }

void Mirrors::forgetChoices() noexcept {
  for (ServerEntry& server : entries_) server.chosen_ = false;
}

void Mirrors::startOver() noexcept {
  for (uint32_t i = 0; i < count_ && i < kMaxServers; ++i) {
    ServerEntry& server = entries_[i];
    if (server.excludedNoRanges_) {
      server.excludedNoRanges_ = false;
      server.disabled_ = false;
    }
    markNotConnected(server.peer_);
  }
}

void Mirrors::resetGroup() noexcept {
  for (uint32_t i = 0; i < kMaxServers; ++i) {
    entries_[i].clear();
    // noteCurrentSpeed keeps a minimum, so the start value must be the largest one; a start at 0
    // would never give way.
    entries_[i].minSpeed_ = kNoMeasurement;
    entries_[i].index_ = i;
  }
  count_ = 0;
}

void Mirrors::setTarget(uint32_t i, net::Target target) noexcept {
  entries_[i].target_ = std::move(target);
}

void Mirrors::recordStatus(uint32_t i, uint32_t httpStatus) noexcept {
  entries_[i].httpStatus_ = httpStatus;
}

void Mirrors::recordError(uint32_t i, uint32_t error) noexcept { entries_[i].lastError_ = error; }

void Mirrors::notePeer(uint32_t i, const net::PeerAddress& peer) noexcept {
  // The record holds an IPv4 address, which is all the client reports.
  PeerInfo& info = entries_[i].peer_;
  info.length = 16;
  info.error = peer.error;
  // On an error the address keeps the bytes it had, so the error field has to be read first.
  if (peer.error == 0) {
    static_assert(sizeof peer.address == sizeof info.address);
    std::memcpy(info.address, &peer.address, sizeof info.address);
  }
}

void Mirrors::noteResponse(uint32_t i) noexcept { entries_[i].responses_ += 1; }

void Mirrors::addBytes(uint32_t i, uint64_t n) noexcept { entries_[i].bytes_ += n; }

void Mirrors::noteBadLength(uint32_t i) noexcept { entries_[i].badLength_ = true; }

void Mirrors::noteNoRanges(uint32_t i) noexcept { entries_[i].noRanges_ = true; }

bool Mirrors::noteEncoding(uint32_t i) noexcept {
  if (entries_[i].encodingNoted_) return false;
  entries_[i].encodingNoted_ = true;
  return true;
}

void Mirrors::forgetSpeeds(uint32_t i, bool measured) noexcept {
  // Without a new measurement the last minimum is kept, since comesFirst still ranks by it. The
  // maximum is always cleared, because noteAverageSpeed can only raise it.
  if (measured) entries_[i].minSpeed_ = kNoMeasurement;
  entries_[i].maxSpeed_ = 0;
}

void Mirrors::noteAverageSpeed(uint32_t i, uint32_t speed) noexcept {
  entries_[i].maxSpeed_ = std::max<uint32_t>(entries_[i].maxSpeed_, speed);
}

void Mirrors::noteCurrentSpeed(uint32_t i, uint32_t speed) noexcept {
  // kNoMeasurement (all bits set) gives way to any measured speed.
  entries_[i].minSpeed_ = std::min<uint32_t>(entries_[i].minSpeed_, speed);
}

// forgetSpeeds leaves this figure alone, so it lasts across passes until the entry is cleared.
void Mirrors::notePeakSpeed(uint32_t i, uint32_t speed) noexcept {
  entries_[i].peakSpeed_ = std::max(entries_[i].peakSpeed_, speed);
}

uint32_t Mirrors::usableCount() const noexcept {
  uint32_t usable = 0;
  // Mirrors to be skipped once or asked to wait count as usable, since neither mark sets disabled_
  // for longer than one choice.
  for (uint32_t k = 0; k < count_ && k < kMaxServers; ++k) usable += entries_[k].disabled_ ? 0 : 1;
  return usable;
}

bool Mirrors::untriedLeft() const noexcept {
  const uint32_t count = count_ < kMaxServers ? count_ : kMaxServers;
  for (uint32_t i = 0; i < count; ++i) {
    const ServerEntry& server = entries_[i];
    if (!server.disabled_ && !server.chosen_ && !server.skipOnce_) return true;
  }
  return false;
}

}  // namespace engine
}  // namespace zebnet
