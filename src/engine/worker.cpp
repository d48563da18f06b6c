// The worker thread: the per-run reset, the choice between a fresh and a
// resumed start, the first request, the event loop, and the closing steps
// that end with notification 4 (the file itself is closed by the cleanup).
#include <cstring>

#include "engine/run.h"
#include "platform/file_attributes.h"
#include "platform/last_error.h"
#include "resume/digest.h"
#include "resume/md5.h"

namespace zebnet {

void engine::Run::workerMain() {
  resetRun(0);
  pacer_.start(spec().options.rateLimit, readClock().ms);
  delivery_.begin(spec().options.sink, spec().options.sinkUser, spec().options.window,
                  spec().verifyMd5, digestKindAsked());
  notifications_.resetAnswer();
  validators.start(spec().flags.validators);
  uint32_t found = 0;
  if (target_.readResumeRecord(found, openConnections, lock.get())) {
    if (found != 0) target_.takeKeptVersion();
    if (found == 0) {
      if (requests_.issueRequest(0, 0)) eventLoop();
    } else {
      resumeCursor = openConnections;
      for (uint32_t i = 0; i < openConnections; ++i) {
        if (!plan_[i].complete()) {
          resumeCursor = i;
          break;
        }
      }
      if (resumeCursor < openConnections) {
        if (requests_.issueRequest(0, resumeCursor)) eventLoop();
      } else {
        // Nothing left to fetch per the record: only the supervision rules
        // (or a stop) end such a run.
        eventLoop();
      }
    }
  }
  // The summary counts the slots that still hold a request, so it comes
  // before they are closed.
  appendRunSummary();
  for (uint32_t i = 0; i < kMaxSlots; ++i) requests_.closeSlot(i);
  digest_.end();
  // The file stays open, and locked, until the job is collected: no other
  // job can take the path meanwhile, and the cleanup deletes a failed job's
  // file only while it still holds it.
  notifications_.raiseNotification(ZN_NOTIFY_FINISHED, 0);
}

void engine::Run::resetRun(uint32_t singleStreamFlag) {
  singleStream = singleStreamFlag;
  if (singleStreamFlag == 0) {
    slots_.clearAll(lock.get());
  }
  status.currentSpeed = 0;
  status.reportedSpeed = 0;
  status.averageSpeed = 0;
  slots_.forgetRequests();
  firstStreamSettled = false;
  firstBoundOnWord = -1;
  earlyMirrors_.reset();
  retryPause_.clear();
  // Whatever was hashed belongs to a plan that is gone.
  digest_.newRun();
  status.state = ZN_STATE_STARTED;
  // The run's start, in each unit a rule counts it in, from one reading.
  const Now started = readClock();
  supervision_.startRun(started.seconds());
  figures_.startRun(started.tenths());
  target_.startRun(started.ms, figures_.sessionBytes());
  (void)plan_.planSegments(status.contentLength, true, 1);
  delivery_.newRun();
}

void engine::Run::restartFromZero(uint32_t singleStreamFlag) {
  figures_.noteLengthBeforeRestart(status.contentLength);
  // How far answers had carried each segment outlasts the new plan: what
  // the restart fetches up to there is fetched again.
  uint64_t reach[kMaxSegments];
  for (uint32_t k = 0; k < kMaxSegments; ++k) reach[k] = plan_[k].reach;
  resetRun(singleStreamFlag);
  for (uint32_t k = 0; k < kMaxSegments; ++k) plan_[k].reach = reach[k];
  {
    platform::MutexLock guard(*lock);
    status.contentLength = 0;
    status.receivedLength = 0;
    status.resumedLength = 0;
    if (spec().expectedLength != 0) status.contentLength = spec().expectedLength;
  }
  // The run starts over as a fresh one: the next first answer gives the
  // length (engine/response_checks.cpp).  Until it does, and for good when
  // it announces none, the stream must reach the host's expected length or
  // else the length known before: without an end to reach, a cut answer
  // would pass for the whole file, again and again, since nothing is left to
  // set one.
  figures_.takeLengthFromAnswer();
  plan_[0].end =
      spec().expectedLength != 0 ? spec().expectedLength : figures_.lengthBeforeRestart();
  servers.startOver();
  openConnections = singleStreamFlag ? 1 : spec().connections;
  if (singleStreamFlag == 0) target_.setResumed(0);
  awaitingFirstResponse = 1;
}

bool engine::Run::completeJob() {
  // The file's last bytes may still wait in memory behind a running record.
  if (!target_.flushHeldTail(true)) {
    target_.forgoKeeping();
    return endRun();
  }
  // Durable before anything reads it back or the host hears of success.
  if (!target_.syncFileData()) {
    target_.forgoKeeping();
    return endRun();
  }
  // Every byte of the file went to the sink before the file counts as
  // present; anything else is a fault of the engine's, never a success.
  if (delivery_.active() && status.contentLength != 0 &&
      delivery_.delivered() != status.contentLength) {
    target_.forgoKeeping();
    status.fail(ZN_ERR_READ_STATE, diag::Msg::kInvalidReadState);
    return endRun();
  }
  if (spec().verifyMd5 != 0 && !checkFileMd5()) return endRun();
  if (spec().options.digestKind != ZN_DIGEST_NONE && !checkFileDigest()) return endRun();
  // A whole file has no version to resume any more.
  target_.dropKeptVersion();
  status.succeed();
  return true;
}

std::optional<DigestKind> engine::Run::digestKindAsked() const noexcept {
  // The kinds' values are the host's ZN_DIGEST_* (the start refuses others).
  if (spec().options.digestKind == ZN_DIGEST_NONE) return std::nullopt;
  return static_cast<DigestKind>(spec().options.digestKind);
}

const engine::RunningDigest::Result& engine::Run::finishedDigests() {
  return digest_.finished(delivery_, target_.handle(), spec().verifyMd5, digestKindAsked());
}

bool engine::Run::checkFileMd5() {
  // Every write is complete; the file is read back through the job's own
  // handle, so its lock is never let go between the last write and the end.
  // A failed read must never hand out an earlier job's digest.
  // The digest was taken while the file arrived; only the rest is read now.
  figures_.beginMd5();
  const RunningDigest::Result& taken = finishedDigests();
  if ((!target_.isOpen() && !delivery_.active()) || !taken.md5Ok) {
    target_.forgoKeeping();
    status.fail(ZN_ERR_MD5_READ, diag::Msg::kMd5ReadError);
    return false;
  }
  figures_.setMd5(taken.md5);
  if (figures_.md5Equals(spec().expectedMd5)) return true;
  target_.forgoKeeping();
  status.fail(ZN_ERR_MD5_MISMATCH, diag::Msg::kMd5Mismatch);
  return false;
}

static_assert(static_cast<uint32_t>(DigestKind::kMd5) == ZN_DIGEST_MD5 &&
              static_cast<uint32_t>(DigestKind::kSha256) == ZN_DIGEST_SHA256 &&
              static_cast<uint32_t>(DigestKind::kSha512) == ZN_DIGEST_SHA512);

bool engine::Run::checkFileDigest() {
  // Read back through the job's own handle, as for MD5, and failed the same
  // way: a host tells the two checks apart only by what it asked for.
  // The kinds' values are the host's ZN_DIGEST_* (the start refuses others).
  const auto kind = static_cast<DigestKind>(spec().options.digestKind);
  const RunningDigest::Result& taken = finishedDigests();
  if ((!target_.isOpen() && !delivery_.active()) || !taken.digestOk) {
    target_.forgoKeeping();
    status.fail(ZN_ERR_MD5_READ, diag::Msg::kMd5ReadError);
    return false;
  }
  if (std::memcmp(taken.digest, spec().options.digest, digestLength(kind)) == 0) return true;
  target_.forgoKeeping();
  status.fail(ZN_ERR_MD5_MISMATCH, diag::Msg::kMd5Mismatch);
  return false;
}

bool engine::Run::endRun() {
  // Held bytes go down first, so the record below counts only what is on
  // disk; without them the file cannot be kept.
  if (!target_.flushHeldTail(false)) target_.forgoKeeping();
  (void)target_.writeResumeRecord(openConnections, singleStream != 0);
  if (!status.failed()) {
    status.fail(ZN_ERR_NO_ERROR_SET, diag::Msg::kErrorNotSet);
  }
  return false;
}

}  // namespace zebnet
