// Early mirrors; see engine/early_mirrors.h for the rule and why.
#include "engine/early_mirrors.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "engine/run.h"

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

static_assert(EarlyMirrors::kSlotCount == kMaxSlots);

void EarlyMirrors::reset() noexcept {
  watching_ = false;
  dueMs_ = 0;
  segment_ = -1;
  wonOn_ = -1;
  std::fill(std::begin(entries_), std::end(entries_), Entry{});
}

bool EarlyMirrors::eligible(const Run& run) noexcept {
  // A single stream has no second slot to ask on: its fallback rules go on
  // one request at a time.
  return run.spec().flags.earlyMirrors && run.awaitingFirstResponse != 0 && run.singleStream == 0;
}

bool EarlyMirrors::isEarly(const Run& run, uint32_t slot) const noexcept {
  if (slot >= kSlotCount) return false;
  const uint64_t id = entries_[slot].requestId;
  return id != 0 && id == run.slots[slot].requestId;
}

int32_t EarlyMirrors::freeSlot(const Run& run) noexcept {
  for (uint32_t k = 1; k < kSlotCount; ++k) {
    const ConnSlot& slot = run.slots[k];
    if (slot.request == nullptr && slot.segment < 0) return static_cast<int32_t>(k);
  }
  return -1;
}

net::OpenResult EarlyMirrors::open(net::Session& session, const net::Target& target,
                                   const net::RequestSpec& spec, Run& run, uint32_t slot) {
  auto relayed = std::make_unique<RelayedRequest>(run.slots[slot]);
  net::OpenResult opened = session.open(target, spec, relayed->sink());
  if (!opened.request) return opened;
  relayed->hold(std::move(opened.request));
  entries_[slot] = Entry{0, relayed.get()};
  return net::OpenResult{std::move(relayed), net::kOk};
}

void EarlyMirrors::requestSent(Run& run, uint32_t slot, uint32_t segment, bool early) {
  if (early) {
    entries_[slot].requestId = run.slots[slot].requestId;
    return;
  }
  if (slot != 0 || watching_ || !eligible(run)) return;
  watching_ = true;
  segment_ = static_cast<int32_t>(segment);
  dueMs_ = run.readClock().ms + kEarlyMirrorMs;
}

uint32_t EarlyMirrors::waitMs(Run& run, uint32_t slice) const {
  if (!watching_ || !eligible(run) || freeSlot(run) < 0 || !run.servers.untriedLeft()) {
    return slice;
  }
  const auto left = static_cast<int32_t>(dueMs_ - run.readClock().ms);
  if (left <= 0) return 0;
  return std::min(slice, static_cast<uint32_t>(left));
}

void EarlyMirrors::tick(Run& run, uint32_t nowMs) {
  if (!watching_) return;
  if (!eligible(run)) {
    uint32_t ignored = 0;
    closeEarly(run, kSlotCount, ignored);
    watching_ = false;
    return;
  }
  if (static_cast<int32_t>(nowMs - dueMs_) < 0) return;
  dueMs_ = nowMs + kEarlyMirrorMs;
  const int32_t slot = freeSlot(run);
  if (slot < 0 || segment_ < 0) return;
  (void)run.requests().issueEarlyRequest(static_cast<uint32_t>(slot),
                                         static_cast<uint32_t>(segment_));
}

void EarlyMirrors::servedAs(int32_t& slot, int32_t& segment) noexcept {
  if (wonOn_ >= 0 && slot == wonOn_) {
    slot = 0;
    segment = segment_;
  }
  wonOn_ = -1;
}

void EarlyMirrors::lendSegment(Run& run, uint32_t slot) const noexcept {
  if (isEarly(run, slot) && run.slots[slot].segment < 0) run.slots[slot].segment = segment_;
}

void EarlyMirrors::closeEarly(Run& run, uint32_t except, uint32_t& silent) {
  for (uint32_t k = 0; k < kSlotCount; ++k) {
    if (k == except || !isEarly(run, k)) continue;
    silent |= 1u << run.slots[k].server;
    run.requests().closeSlot(k);
    entries_[k] = Entry{};
  }
}

uint32_t EarlyMirrors::headAccepted(Run& run, uint32_t slot) {
  if (!watching_) return slot;
  watching_ = false;
  const bool early = isEarly(run, slot);
  uint32_t silent = 0;
  closeEarly(run, slot, silent);
  if (early && run.slots[0].request != nullptr) {
    silent |= 1u << run.slots[0].server;
    run.requests().closeSlot(0);
  }
  // A mirror asked twice in the wait has answered if either request has.
  silent &= ~(1u << run.slots[slot].server);
  for (uint32_t k = 0; k < run.servers.count() && k < kMaxServers; ++k) {
    if (((silent >> k) & 1u) == 0) continue;
    run.servers.skipOnce(k);
    run.servers.countFailure(k, run.failureLimit(), 0);
  }
  if (!early) return slot;
  moveToSlotZero(run, slot);
  wonOn_ = static_cast<int32_t>(slot);
  return 0;
}

void EarlyMirrors::moveToSlotZero(Run& run, uint32_t slot) {
  ConnSlot& to = run.slots[0];
  entries_[slot].relay->moveTo(to);
  to.takeOver(run.slots[slot]);
  entries_[slot] = Entry{};
  run.activeMask = (run.activeMask & ~(1u << slot)) | 1u;
  if (to.segment >= 0) run.segments[static_cast<size_t>(to.segment)].owner = 0;
}

}  // namespace zebnet::engine
