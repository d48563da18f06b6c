// The run as a job first sees it.
#include "engine/run.h"

#include <algorithm>

namespace zebnet::engine {

Run::Run(Environment jobEnvironment, JobStatus& jobStatus, Notifier& jobNotifier, JobSpec jobSpec)
    : env_(jobEnvironment),
      status_(jobStatus),
      target_(spec_, jobStatus, plan_, digest_, delivery_, validators_),
      requests_(Requests::Parts{.spec = spec_,
                                .clock = env_.clock,
                                .status = jobStatus,
                                .servers = servers_,
                                .validators = validators_,
                                .plan = plan_,
                                .slots = slots_,
                                .lock = lock_,
                                .retryPause = retryPause_,
                                .delivery = delivery_,
                                .mode = mode_,
                                .early = *this}),
      notifications_(jobStatus, jobNotifier),
      supervision_(Supervision::Parts{.spec = spec_,
                                      .status = jobStatus,
                                      .slots = slots_,
                                      .plan = plan_,
                                      .servers = servers_,
                                      .mode = mode_,
                                      .delivery = delivery_,
                                      .requests = requests_,
                                      .tailSharing = tailSharing_,
                                      .run = *this}),
      earlyMirrors_(EarlyMirrors::Parts{.spec = spec_,
                                        .clock = env_.clock,
                                        .slots = slots_,
                                        .plan = plan_,
                                        .servers = servers_,
                                        .requests = requests_,
                                        .mode = mode_}),
      spec_(std::move(jobSpec)),
      responses_(ResponseHandler::Parts{.spec = spec_,
                                        .clock = env_.clock,
                                        .status = status_,
                                        .lock = lock_,
                                        .mode = mode_,
                                        .slots = slots_,
                                        .plan = plan_,
                                        .servers = servers_,
                                        .requests = requests_,
                                        .earlyMirrors = earlyMirrors_,
                                        .notifications = notifications_,
                                        .figures = figures_,
                                        .target = target_,
                                        .delivery = delivery_,
                                        .pacer = pacer_,
                                        .digest = digest_,
                                        .validators = validators_,
                                        .answerFacts = answerFacts_,
                                        .recurring = recurring_,
                                        .redelivery = redelivery_}),
      quickStart_(QuickStart::Parts{.mode = mode_,
                                    .servers = servers_,
                                    .target = target_,
                                    .delivery = delivery_,
                                    .slots = slots_,
                                    .plan = plan_,
                                    .requests = requests_,
                                    .tailSharing = tailSharing_}),
      fileChecks_(FileChecks::Parts{.spec = spec_,
                                    .status = status_,
                                    .figures = figures_,
                                    .digest = digest_,
                                    .target = target_,
                                    .delivery = delivery_}),
      deliveryPlan_(DeliveryPlan::Parts{.mode = mode_,
                                        .status = status_,
                                        .delivery = delivery_,
                                        .slots = slots_,
                                        .plan = plan_,
                                        .requests = requests_,
                                        .tailSharing = tailSharing_}) {
  status_.state = ZN_STATE_IDLE;
}

void Run::begin(JobSpec jobSpec) {
  spec_ = std::move(jobSpec);
  mode_.setOpenConnections(spec_.connections);
  target_.setMayBeKept(spec_.resumeAsked);
  servers_.resetGroup();
  const auto count = static_cast<uint32_t>(std::min<size_t>(spec_.targets.size(), kMaxServers));
  for (uint32_t i = 0; i < count; ++i) servers_.setTarget(i, spec_.targets[i]);
  servers_.setCount(count);
}

void Run::takeJobObjects(JobObjects objects) {
  stopEvent_ = std::move(objects.stopEvent);
  slots_.takeEvents(objects.connEvents);
  target_.open(std::move(objects.file), objects.fileExisted, env_.fileObserver);
  lock_ = std::move(objects.lock);
}

void Run::clearForNewJob() {
  mode_.setAwaitingFirstResponse(1);
  // The segments' reach goes with the worker's first plan.
  figures_.forgetLengths();
  redelivery_.clear();
  recurring_.clear();
  retryPause_.clear();
}

TailMode Run::tailMode() const noexcept {
  return TailMode{.singleStream = mode_.singleStream() != 0,
                  .awaitingFirstResponse = mode_.awaitingFirstResponse() != 0,
                  .takesDigest = spec_.takesDigest(),
                  .sink = delivery_.active(),
                  .usedSlots = slots_.usedMask(),
                  .rateLimited = spec_.options.rateLimit != 0};
}

bool Run::employWithinWindow(uint32_t freedSlot) {
  return deliveryPlan_.employWithinWindow(freedSlot);
}

DigestPace Run::digestPace() {
  return DigestPace{.received = status_.receivedLength,
                    .elapsedMs = readClock().ms - figures_.startTick() * 100,
                    .hashRate = digest_.hashRate()};
}

void Run::appendRunSummary() {
  uint32_t seconds = nowSeconds() - supervision_.times().start;
  if (seconds == 0) seconds = 1;
  figures_.appendRunSummary(status_, servers_, seconds, mode_.singleStream() != 0,
                            spec_.connectionsAsked, slots_.holdingRequests());
}

net::OpenResult Run::openEarly(net::Session& session, const net::Target& target,
                               const net::RequestSpec& request, uint32_t slot) {
  return earlyMirrors_.open(session, target, request, slot);
}

void Run::earlyRequestSent(uint32_t slot, uint32_t segment, bool early) {
  earlyMirrors_.requestSent(slot, segment, early);
}

void Run::waitArray(platform::Waitable* out[kMaxSlots + 1]) const noexcept {
  slots_.waitArray(out);
  out[kMaxSlots] = stopEvent_.get();
}

// ---- the worker thread: the per-run reset, the first request, the loop and
// the closing steps that end with notification 4 (the file itself is closed
// by the job's cleanup) ----

void Run::workerMain() {
  resetRun(0);
  pacer_.start(spec_.options.rateLimit, readClock().ms);
  delivery_.begin(spec_.options.sink, spec_.options.sinkUser, spec_.options.window, spec_.verifyMd5,
                  spec_.digestKindAsked());
  notifications_.resetAnswer();
  validators_.start(spec_.flags.validators);
  uint32_t found = 0;
  if (target_.readResumeRecord(found, mode_, lock_.get())) {
    if (found != 0) target_.takeKeptVersion();
    if (issueFirstRequest(found != 0)) eventLoop();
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

bool Run::issueFirstRequest(bool resumed) {
  if (!resumed) return requests_.issueRequest(0, 0);
  uint32_t cursor = 0;
  while (cursor < mode_.openConnections() && plan_[cursor].complete()) ++cursor;
  mode_.setResumeCursor(cursor);
  // Nothing left to fetch per the record: only the supervision rules (or a
  // stop) end such a run.
  return cursor >= mode_.openConnections() || requests_.issueRequest(0, cursor);
}

void Run::resetRun(uint32_t singleStreamFlag) {
  mode_.setSingleStream(singleStreamFlag);
  if (singleStreamFlag == 0) {
    slots_.clearAll(lock_.get());
  }
  status_.currentSpeed = 0;
  status_.reportedSpeed = 0;
  status_.averageSpeed = 0;
  slots_.forgetRequests();
  mode_.setFirstStreamSettled(false);
  mode_.setFirstBoundOnWord(-1);
  earlyMirrors_.reset();
  retryPause_.clear();
  // Whatever was hashed belongs to a plan that is gone.
  digest_.newRun();
  status_.state = ZN_STATE_STARTED;
  // The run's start, in each unit a rule counts it in, from one reading.
  const Now started = readClock();
  supervision_.startRun(started.seconds());
  figures_.startRun(started.tenths());
  target_.startRun(started.ms, figures_.sessionBytes());
  (void)plan_.planSegments(status_.contentLength, true, 1);
  delivery_.newRun();
}

void Run::restartFromZero(uint32_t singleStreamFlag) {
  figures_.noteLengthBeforeRestart(status_.contentLength);
  // How far answers had carried each segment outlasts the new plan: what
  // the restart fetches up to there is fetched again.
  uint64_t reach[kMaxSegments];
  for (uint32_t k = 0; k < kMaxSegments; ++k) reach[k] = plan_[k].reach;
  resetRun(singleStreamFlag);
  for (uint32_t k = 0; k < kMaxSegments; ++k) plan_[k].reach = reach[k];
  {
    platform::MutexLock guard(*lock_);
    status_.contentLength = 0;
    status_.receivedLength = 0;
    status_.resumedLength = 0;
    if (spec_.expectedLength != 0) status_.contentLength = spec_.expectedLength;
  }
  // The run starts over as a fresh one: the next first answer gives the
  // length (engine/response_checks.cpp).  Until it does, and for good when
  // it announces none, the stream must reach the host's expected length or
  // else the length known before: without an end to reach, a cut answer
  // would pass for the whole file, again and again, since nothing is left to
  // set one.
  figures_.takeLengthFromAnswer();
  plan_[0].end = spec_.expectedLength != 0 ? spec_.expectedLength : figures_.lengthBeforeRestart();
  servers_.startOver();
  mode_.setOpenConnections(singleStreamFlag ? 1 : spec_.connections);
  if (singleStreamFlag == 0) target_.setResumed(0);
  mode_.setAwaitingFirstResponse(1);
}

bool Run::completeJob() {
  // The file's last bytes may still wait in memory behind a running record,
  // and are durable before anything reads them back or the host hears of
  // success.
  if (!target_.flushHeldTail(true) || !target_.syncFileData()) {
    target_.forgoKeeping();
    return endRun();
  }
  if (!fileChecks_.pass()) return endRun();
  // A whole file has no version to resume any more.
  target_.dropKeptVersion();
  status_.succeed();
  return true;
}

bool Run::endRun() {
  // Held bytes go down first, so the record below counts only what is on
  // disk; without them the file cannot be kept.
  if (!target_.flushHeldTail(false)) target_.forgoKeeping();
  (void)target_.writeResumeRecord(mode_.openConnections(), mode_.singleStream() != 0);
  if (!status_.failed()) {
    status_.fail(ZN_ERR_NO_ERROR_SET, diag::Msg::kErrorNotSet);
  }
  return false;
}

}  // namespace zebnet::engine
