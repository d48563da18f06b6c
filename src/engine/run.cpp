// The run as a job first sees it.
#include "engine/run.h"

#include <algorithm>
#include <iterator>

#include "engine/delivery_plan.h"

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
      spec_(std::move(jobSpec)) {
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

void Run::appendRunSummary() {
  uint32_t seconds = nowSeconds() - supervision_.times().start;
  if (seconds == 0) seconds = 1;
  const auto busySlots = static_cast<uint32_t>(
      std::count_if(std::begin(slots_), std::end(slots_),
                    [](const ConnSlot& slot) { return slot.request != nullptr; }));
  figures_.appendRunSummary(status_, servers_, seconds, mode_.singleStream() != 0,
                            spec_.connectionsAsked, busySlots);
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

}  // namespace zebnet::engine
