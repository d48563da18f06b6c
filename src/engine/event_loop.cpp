// The event loop, one pass of it at a time (Run::step): waits on the ten
// slot events and the stop event, hands each completion to the response
// handler, acts on its result, runs the supervision pass after every
// wake-up, counts the received bytes and raises the progress notification.
//
// Under a rate limit a slot the pacer holds back has no read pending, so no
// completion will wake the loop for it: the wait is cut to the moment its
// turn comes (engine/rate_pacer.h), and a wait that times out then serves
// that slot as a completion.  The loop sleeps on the clock meanwhile.
//
// After every pass the digest thread hears how far the file is settled
// (feedDigest, engine/running_digest.h).
#include <algorithm>
#include <optional>

#include "engine/delivery_plan.h"
#include "engine/quick_start.h"
#include "engine/run.h"
#include "platform/last_error.h"
#include "resume/checkpoint.h"

namespace zebnet::engine {

namespace {
constexpr uint32_t kStopIndex = kMaxSlots;  // the stop event follows the slot events
constexpr uint32_t kRestartPauseMs = kRetryPauseMs;
constexpr int64_t kSmallFile = 32768;
}  // namespace

bool Run::eventLoop() {
  for (;;) {
    if (const std::optional<bool> ended = step()) return *ended;
  }
}

std::optional<bool> Run::step() {
  platform::Waitable* objects[kMaxSlots + 1];
  waitArray(objects);
  // The shorter of the pacer's wait and the time until the next early ask.
  uint32_t woke = env_.clock->WaitForMultipleObjects(kMaxSlots + 1, objects,
                                                     earlyMirrors_.waitMs(passWaitMs()));
  if (woke == platform::kWaitTimeout) woke = pacedTurn();
  if (woke == platform::kWaitFailed) {
    status_.fail(static_cast<int32_t>(platform::GetLastError()), diag::Msg::kWaitFailed);
    return endRun();
  }
  if (woke == kStopIndex) return stopByUser();

  // Starts at 0 in every pass: a pass that goes on has always left it there
  // (the supervision pass confirms a completion or withdraws it).
  uint32_t doneFlag = 0;
  int64_t tickBytes = 0;
  int32_t slot = -1;
  if (woke != platform::kWaitTimeout) {
    slot = static_cast<int32_t>(woke);
    if (!serveCompletion(slot, doneFlag, tickBytes)) return endRun();
  }
  // The pass's one reading of the clock, after the wait and after whatever
  // the result asked for (a restart pauses first).
  const Now now = readClock();
  if (!retryPause_.issueDueRequests(now)) return endRun();
  if (!supervision_.superviseTick(now, slot, tickBytes, doneFlag)) return endRun();
  // A sink job's slots left idle while its window was full.
  if (doneFlag == 0 && !deliveryPlan_.employIdleSlots()) return endRun();
  feedDigest();
  if (tickBytes != 0) {
    {
      platform::MutexLock guard(*lock_);
      status_.receivedLength += static_cast<uint64_t>(tickBytes);
    }
    notifications_.raiseNotification(ZN_NOTIFY_DATA, 0);
  }
  if (!notifications_.hostGoesOn()) return stopByUser();
  if (doneFlag != 0) return completeJob();
  earlyMirrors_.tick(now.ms);
  target_.checkpointTick(env_.clock->GetTickCount(), figures_.sessionBytes(),
                         mode_.openConnections(), mode_.singleStream() != 0);
  return std::nullopt;
}

bool Run::serveCompletion(int32_t& slot, uint32_t& doneFlag, int64_t& tickBytes) {
  int32_t noted = slots_[slot].segment;  // the handler releases it on close
  const uint64_t reachBefore = noted >= 0 ? plan_[noted].reach : 0;
  uint64_t written = 0;
  const uint32_t result = responses_.handleCompletion(static_cast<uint32_t>(slot), &written);
  // An early mirror's winning answer goes on as slot 0's.
  earlyMirrors_.servedAs(slot, noted);
  responses_.noteServed(noted >= 0 && plan_[noted].reach > reachBefore);
  tickBytes = static_cast<int64_t>(written);
  // The sink may have moved the window on for connections it held.
  // Those it lets read again are served at the next wait.
  slots_.wake(delivery_.release(slots_.currentRequests()));
  // Before any restart the result may ask for: past the bound, another
  // request would only fetch the same bytes once more.
  if (!redelivery_.within(plan_, slots_[slot].server)) return false;
  const uint32_t runBefore = figures_.runsStarted();
  if (!actOnResult(result, static_cast<uint32_t>(slot), noted, doneFlag)) return false;
  // The download started over from byte 0: the file was emptied and the
  // new run counts from nothing, so the bytes the old answer brought in
  // this pass are neither received nor part of the new run's speed.
  if (figures_.runsStarted() != runBefore) tickBytes = 0;
  // As soon as the first stream has brought data once the others are asked.
  if (spec().flags.quickStart && !quickStart_.boundFirstStream()) return false;
  return true;
}

uint32_t Run::passWaitMs() {
  const uint32_t nowMs = readClock().ms;
  const uint32_t wait = retryPause_.waitMs(nowMs, kWaitSliceMs);
  if (!pacer_.holding()) return wait;
  return std::min(wait, pacer_.waitMs(nowMs));
}

uint32_t Run::pacedTurn() {
  if (!pacer_.holding()) return platform::kWaitTimeout;
  const int32_t turn = pacer_.takeTurn(readClock().ms, slots_.currentRequests());
  return turn >= 0 ? static_cast<uint32_t>(turn) : platform::kWaitTimeout;
}

bool Run::stopByUser() {
  status_.fail(ZN_ERR_CANCELLED, diag::Msg::kUserStopped);
  return endRun();
}

bool Run::actOnResult(uint32_t result, uint32_t slot, int32_t noted, uint32_t& doneFlag) {
  switch (result) {
    case kResultSegmentDone:
      if (mode_.takeFirstAnswer()) notifications_.raiseNotification(ZN_NOTIFY_CONNECTED, 0);
      doneFlag = 1;  // the supervision pass confirms or withdraws it
      return true;
    case kResultReading:
      if (mode_.takeFirstAnswer()) {
        notifications_.raiseNotification(ZN_NOTIFY_CONNECTED, 0);
        if (!mode_.singleStream()) return openOtherConnections();
      }
      return true;
    case kResultLocalFailure:
      target_.forgoKeeping();
      return false;
    case kResultServerFailure:
    case kResultCredentialsRetry:
      return askAgainAfterFailure(slot, noted);
    case kResultRestartMulti:
      return restartMulti();
    case kResultSingleStream:
      return continueAsSingleStream();
    case kResultIdle:
      return true;
    default:
      target_.forgoKeeping();
      status_.fail(ZN_ERR_READ_STATE, diag::Msg::kInvalidReadState);
      return false;
  }
}

bool Run::askAgainAfterFailure(uint32_t slot, int32_t noted) {
  if (mode_.singleStream()) {
    // A single stream starts over from byte 0 and fetches again all it
    // had: a server that keeps failing must not keep the job in a tight
    // loop of whole-file requests, so it gets the pause a resumed run's
    // restart gives.
    env_.clock->Sleep(kRestartPauseMs);
    return restartSingleStream();
  }
  if (noted < 0) return workLeft();
  return retryPause_.askAgain(slot, static_cast<uint32_t>(noted), responses_.servedProgress());
}

bool Run::restartMulti() {
  for (uint32_t i = 0; i < kMaxSlots; ++i) requests_.closeSlot(i);
  env_.clock->Sleep(kRestartPauseMs);
  restartFromZero(0);
  if (!target_.truncateFile(0)) {
    target_.forgoKeeping();
    return false;
  }
  return requests_.issueRequest(0, 0);
}

bool Run::continueAsSingleStream() {
  for (uint32_t i = 1; i < kMaxSlots; ++i) requests_.closeSlot(i);
  // No connection but the one stream asks again from here on.
  retryPause_.clear();
  // Slot 0 still receiving the file from byte 0 without a Range header goes
  // on alone; whatever the other connections wrote beyond it is dropped.
  if (plan_[0].owner == 0 && slots_[0].request != nullptr && !slots_[0].rangeAsked()) {
    (void)plan_.planSegments(status_.contentLength, false, 1);
    // A run that started over and was told no length still has an end to
    // reach (restartFromZero).
    if (figures_.lengthFromAnswer() != 0 && plan_[0].end == 0)
      plan_[0].end = figures_.lengthBeforeRestart();
    if (!target_.truncateFile(plan_[0].pos)) {
      target_.forgoKeeping();
      return false;
    }
    {
      // What the other connections wrote beyond slot 0 has just been cut
      // off: only the bytes the file still holds are received.
      platform::MutexLock guard(*lock_);
      status_.receivedLength = std::min<uint64_t>(status_.receivedLength, plan_[0].pos);
    }
    mode_.setOpenConnections(1);
    mode_.setSingleStream(1);
    return true;
  }
  requests_.closeSlot(0);
  return restartSingleStream();
}

bool Run::restartSingleStream() {
  restartFromZero(1);
  if (!target_.truncateFile(0)) {
    target_.forgoKeeping();
    return false;
  }
  if (requests_.issueRequest(0, 0)) return true;
  (void)recurring_.nameEnd();
  return false;
}

bool Run::openOtherConnections() {
  if (target_.resumed() == 0) {
    if (static_cast<int64_t>(status_.contentLength.load()) < kSmallFile)
      mode_.setOpenConnections(1);
    if (spec().flags.quickStart)
      mode_.setOpenConnections(fittedConnections(status_.contentLength, mode_.openConnections()));
    // A sink job works from the front, within its window.
    if (delivery_.active() && mode_.openConnections() > 1) {
      (void)deliveryPlan_.startDelivery();
      return true;
    }
    // With tail sharing a job that takes a digest plans growing segments,
    // so the prefix the digest follows grows soon (engine/tail_sharing.h).
    const bool digest = spec().takesDigest();
    mode_.setOpenConnections(
        spec().flags.tailSharing && digest
            ? plan_.planGrowingSegments(status_.contentLength, mode_.openConnections())
            : plan_.planSegments(status_.contentLength, false, mode_.openConnections()));
    for (uint32_t i = 1; i < mode_.openConnections(); ++i) {
      if (!requests_.issueRequest(i, i)) break;  // the running connections carry on
    }
    return true;
  }
  // The cursor's segment is already being fetched by slot 0.
  uint32_t cursor = mode_.resumeCursor() + 1;
  uint32_t next = 1;
  for (; cursor < mode_.openConnections(); ++cursor) {
    mode_.setResumeCursor(cursor);
    if (plan_[cursor].complete()) continue;
    if (!requests_.issueRequest(next, cursor)) return false;
    ++next;
  }
  mode_.setResumeCursor(cursor);
  return true;
}

void Run::feedDigest() {
  if (!spec().takesDigest()) return;
  // A sink job's digests are taken of the bytes as they are delivered.
  if (!target_.isOpen() || delivery_.active()) return;
  digest_.beginOn(target_.handle(), spec().verifyMd5, spec_.digestKindAsked());
  FrontierFacts facts;
  facts.length = status_.contentLength;
  facts.segments = plan_.data();
  facts.segmentCount = std::min(mode_.openConnections(), kMaxSegments);
  for (uint32_t i = 0; i < kMaxSlots; ++i) {
    const ConnSlot& slot = slots_[i];
    if (!slot.request || slot.segment < 0 || static_cast<uint32_t>(slot.segment) >= kMaxSegments) {
      continue;
    }
    facts.busyPositions[facts.busyCount++] = plan_[static_cast<size_t>(slot.segment)].pos;
  }
  facts.tailHeld = keepsRunningRecord() || target_.tailHeld();
  if (target_.tailHeld()) {
    facts.tailStart = target_.heldTailBase();
  } else if (facts.length > resume::kHeldTailBytes) {
    facts.tailStart = facts.length - resume::kHeldTailBytes;
  }
  digest_.advance(digestFrontier(facts));
}

}  // namespace zebnet::engine
