// Early mirrors; see engine/early_mirrors.h for the rule and why.
#include "engine/early_mirrors.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "engine/requests.h"

namespace zebnet::engine {

// An early request as its slot holds it.  The client reports to the sink a
// request was opened with, but a winning early request changes slots: its
// completions are handed on to whichever slot holds it now.  It moves only
// between its head's completion and its first read, when no completion is
// on its way, so a completion never reaches a slot that has let it go.
class RelayedRequest final : public net::Request, private net::EventSink {
 public:
  explicit RelayedRequest(net::EventSink& holder) noexcept : holder_(&holder) {}

  [[nodiscard]] net::EventSink& sink() noexcept { return *this; }
  void hold(std::unique_ptr<net::Request> inner) noexcept { inner_ = std::move(inner); }
  void moveTo(net::EventSink& holder) noexcept {
    holder_.store(&holder, std::memory_order_release);
  }

  [[nodiscard]] uint32_t send() override { return inner_->send(); }
  [[nodiscard]] const net::ResponseHead* head() const override { return inner_->head(); }
  [[nodiscard]] net::ReadResult read() override { return inner_->read(); }
  [[nodiscard]] net::ReadResult readUpTo(size_t most) override { return inner_->readUpTo(most); }
  void close() noexcept override { inner_->close(); }
  [[nodiscard]] net::PeerAddress peer() const override { return inner_->peer(); }

 private:
  void completed(uint32_t error) override {
    holder_.load(std::memory_order_acquire)->completed(error);
  }

  std::atomic<net::EventSink*> holder_;
  // Last, so it is closed first: nothing is reported once the relay is gone.
  std::unique_ptr<net::Request> inner_;
};

void EarlyMirrors::reset() noexcept {
  watching_ = false;
  dueMs_ = 0;
  segment_ = -1;
  wonOn_ = -1;
  std::fill(std::begin(entries_), std::end(entries_), Entry{});
}

bool EarlyMirrors::eligible() const noexcept {
  // A single stream has no second slot to ask on: its fallback rules go on
  // one request at a time.
  return p_.spec.flags.earlyMirrors && p_.mode.awaitingFirstResponse() != 0 &&
         p_.mode.singleStream() == 0;
}

bool EarlyMirrors::isEarly(uint32_t slot) const noexcept {
  if (slot >= kSlotCount) return false;
  const uint64_t id = entries_[slot].requestId;
  return id != 0 && id == p_.slots[slot].requestId;
}

int32_t EarlyMirrors::freeSlot() const noexcept {
  for (uint32_t k = 1; k < kSlotCount; ++k) {
    const ConnSlot& slot = p_.slots[k];
    if (slot.request == nullptr && slot.segment < 0) return static_cast<int32_t>(k);
  }
  return -1;
}

net::OpenResult EarlyMirrors::open(net::Session& session, const net::Target& target,
                                   const net::RequestSpec& spec, uint32_t slot) {
  auto relayed = std::make_unique<RelayedRequest>(p_.slots[slot]);
  net::OpenResult opened = session.open(target, spec, relayed->sink());
  if (!opened.request) return opened;
  relayed->hold(std::move(opened.request));
  entries_[slot] = Entry{0, relayed.get()};
  return net::OpenResult{std::move(relayed), net::kOk};
}

void EarlyMirrors::requestSent(uint32_t slot, uint32_t segment, bool early) {
  if (early) {
    entries_[slot].requestId = p_.slots[slot].requestId;
    return;
  }
  if (slot != 0 || watching_ || !eligible()) return;
  watching_ = true;
  segment_ = static_cast<int32_t>(segment);
  dueMs_ = nowMs() + kEarlyMirrorMs;
}

uint32_t EarlyMirrors::waitMs(uint32_t slice) const {
  if (!watching_ || !eligible() || freeSlot() < 0 || !p_.servers.untriedLeft()) {
    return slice;
  }
  const auto left = static_cast<int32_t>(dueMs_ - nowMs());
  if (left <= 0) return 0;
  return std::min(slice, static_cast<uint32_t>(left));
}

void EarlyMirrors::tick(uint32_t now) {
  if (!watching_) return;
  if (!eligible()) {
    uint32_t ignored = 0;
    closeEarly(kSlotCount, ignored);
    watching_ = false;
    return;
  }
  if (static_cast<int32_t>(now - dueMs_) < 0) return;
  dueMs_ = now + kEarlyMirrorMs;
  const int32_t slot = freeSlot();
  if (slot < 0 || segment_ < 0) return;
  (void)p_.requests.issueEarlyRequest(static_cast<uint32_t>(slot), static_cast<uint32_t>(segment_));
}

void EarlyMirrors::servedAs(int32_t& slot, int32_t& segment) noexcept {
  if (wonOn_ >= 0 && slot == wonOn_) {
    slot = 0;
    segment = segment_;
  }
  wonOn_ = -1;
}

void EarlyMirrors::lendSegment(uint32_t slot) const noexcept {
  if (isEarly(slot) && p_.slots[slot].segment < 0) p_.slots[slot].segment = segment_;
}

void EarlyMirrors::closeEarly(uint32_t except, uint32_t& silent) {
  for (uint32_t k = 0; k < kSlotCount; ++k) {
    if (k == except || !isEarly(k)) continue;
    silent |= 1u << p_.slots[k].server;
    p_.requests.closeSlot(k);
    entries_[k] = Entry{};
  }
}

uint32_t EarlyMirrors::headAccepted(uint32_t slot, uint32_t failureLimit) {
  if (!watching_) return slot;
  watching_ = false;
  const bool early = isEarly(slot);
  uint32_t silent = 0;
  closeEarly(slot, silent);
  if (early && p_.slots[0].request != nullptr) {
    silent |= 1u << p_.slots[0].server;
    p_.requests.closeSlot(0);
  }
  // A mirror asked twice in the wait has answered if either request has.
  silent &= ~(1u << p_.slots[slot].server);
  for (uint32_t k = 0; k < p_.servers.count() && k < kMaxServers; ++k) {
    if (((silent >> k) & 1u) == 0) continue;
    p_.servers.skipOnce(k);
    p_.servers.countFailure(k, failureLimit, 0);
  }
  if (!early) return slot;
  moveToSlotZero(slot);
  wonOn_ = static_cast<int32_t>(slot);
  return 0;
}

void EarlyMirrors::moveToSlotZero(uint32_t slot) {
  ConnSlot& to = p_.slots[0];
  entries_[slot].relay->moveTo(to);
  p_.slots.takeOver(0, slot);
  entries_[slot] = Entry{};
  if (to.segment >= 0) p_.plan[static_cast<size_t>(to.segment)].owner = 0;
}

}  // namespace zebnet::engine
