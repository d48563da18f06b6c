// The run as a job first sees it.
#include "engine/run.h"

#include <algorithm>
#include <cstring>

#include "engine/delivery_plan.h"

namespace zebnet::engine {

Run::Run(Environment environment, JobStatus& jobStatus, Notifier& jobNotifier, JobSpec jobSpec)
    : env(environment),
      requests_(Requests::Parts{.spec = spec_,
                                .clock = env.clock,
                                .status = jobStatus,
                                .servers = servers,
                                .validators = validators,
                                .plan = plan_,
                                .slots = slots_,
                                .lock = lock,
                                .retryPause = retryPause_,
                                .delivery = delivery_,
                                .singleStream = singleStream,
                                .openConnections = openConnections,
                                .early = *this}),
      notifications_(jobStatus, jobNotifier),
      supervision_(Supervision::Parts{.spec = spec_,
                                      .status = jobStatus,
                                      .slots = slots_,
                                      .plan = plan_,
                                      .openConnections = openConnections,
                                      .servers = servers,
                                      .singleStream = singleStream,
                                      .delivery = delivery_,
                                      .requests = requests_,
                                      .tailSharing = tailSharing_,
                                      .run = *this}),
      earlyMirrors_(EarlyMirrors::Parts{.spec = spec_,
                                        .clock = env.clock,
                                        .slots = slots_,
                                        .plan = plan_,
                                        .servers = servers,
                                        .requests = requests_,
                                        .awaitingFirstResponse = awaitingFirstResponse,
                                        .singleStream = singleStream}),
      status(jobStatus),
      spec_(std::move(jobSpec)) {
  status.state = ZN_STATE_IDLE;
}

void Run::begin(JobSpec jobSpec) {
  spec_ = std::move(jobSpec);
  openConnections = spec_.connections;
  fileMayBeKept = spec_.resumeAsked ? 1 : 0;
  servers.resetGroup();
  const auto count = static_cast<uint32_t>(std::min<size_t>(spec_.targets.size(), kMaxServers));
  for (uint32_t i = 0; i < count; ++i) servers.setTarget(i, spec_.targets[i]);
  servers.setCount(count);
}

void Run::takeJobObjects(JobObjects objects) {
  stopEvent = std::move(objects.stopEvent);
  slots_.takeEvents(objects.connEvents);
  cutPending = false;
  pendingCut = 0;
  file = std::move(objects.file);
  if (file) file->watchWith(env.fileObserver);
  // Nothing on disk to keep, cut or delete without a file; what was there
  // before stays untouched until a server has answered.
  fileMayChange = !file || !objects.fileExisted;
  lock = std::move(objects.lock);
}

void Run::clearForNewJob() {
  awaitingFirstResponse = 1;
  // The segments' reach goes with the worker's first plan.
  lengthFromAnswer = 0;
  lengthBeforeRestart = 0;
  redelivery_.clear();
  recurring_.clear();
  retryPause_.clear();
}

TailMode Run::tailMode() const noexcept {
  return TailMode{.singleStream = singleStream != 0,
                  .awaitingFirstResponse = awaitingFirstResponse != 0,
                  .takesDigest = spec_.takesDigest(),
                  .sink = delivery_.active(),
                  .usedSlots = slots_.usedMask(),
                  .rateLimited = spec_.options.rateLimit != 0};
}

bool Run::employWithinWindow(uint32_t freedSlot) {
  return engine::employWithinWindow(*this, freedSlot);
}

DigestPace Run::digestPace() {
  return DigestPace{.received = status.receivedLength,
                    .elapsedMs = readClock().ms - startTick * 100,
                    .hashRate = digest_.hashRate()};
}

void Run::useConnectionsWithin(uint32_t limit) noexcept {
  openConnections = limit == 0 ? 1 : std::min(openConnections, limit);
}

void Run::fixRetryLimits() noexcept {
  uint32_t limit = spec_.retryLimit;
  const uint32_t divisor = std::min(servers.count(), openConnections);
  limit = divisor == 0 ? limit : limit * openConnections / divisor;
  scaledRetryLimit = limit == 0 ? 1 : limit;
}

uint32_t Run::openSlotSpeeds(uint32_t* cur, uint32_t* window) const noexcept {
  uint32_t n = 0;
  for (const auto& slot : slots_) {
    if (!slot.requestOpen()) continue;
    cur[n] = slot.curSpeed;
    window[n] = slot.windowSpeed;
    ++n;
  }
  return n;
}

uint32_t Run::takenMd5(uint8_t* out) const noexcept {
  const uint32_t computed = md5Computed;
  if (computed == 0) return 0;
  if (out != nullptr) std::memcpy(out, fileMd5, sizeof fileMd5);
  return computed;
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
  out[kMaxSlots] = stopEvent.get();
}

}  // namespace zebnet::engine
