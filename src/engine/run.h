// The transfer of one job, as the coordinator of its parts: the mirrors, the
// connection slots, the segment plan, the file, the figures and the run's
// own mode are parts of their own, each with its state and its rules, each
// given the other parts it needs at construction.  The run keeps what
// coordinates them: its start (run.cpp), the event loop's step()
// (event_loop.cpp) and its end.  The job that owns it (job/download_object.h)
// gives it the job's start value (engine/job_spec.h) and the objects it
// opened, runs workerMain() on its worker thread and reads the figures for
// the host's queries through the accessors; the run reports progress through
// the Notifier the job gives it and its outcome through the job's status.
//
// Threads: one worker thread runs the engine; the client's threads call a
// slot's completed(), which touches only the slot's asyncError (under lock)
// and its event.  Fields read by host threads while the worker writes them
// are Relaxed atomics.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "diag/messages.h"
#include "engine/bounded_work.h"
#include "engine/conn_slot.h"
#include "engine/delivery_plan.h"
#include "engine/early_mirrors.h"
#include "engine/environment.h"
#include "engine/figures.h"
#include "engine/file_checks.h"
#include "engine/job_spec.h"
#include "engine/job_status.h"
#include "engine/mirrors.h"
#include "engine/notifications.h"
#include "engine/now.h"
#include "engine/ordered_delivery.h"
#include "engine/quick_start.h"
#include "engine/rate_pacer.h"
#include "engine/requests.h"
#include "engine/response_facts.h"
#include "engine/response_handler.h"
#include "engine/retry_pause.h"
#include "engine/run_mode.h"
#include "engine/run_options.h"
#include "engine/running_digest.h"
#include "engine/segment_plan.h"
#include "engine/slots.h"
#include "engine/supervision.h"
#include "engine/tail_sharing.h"
#include "engine/target_file.h"
#include "engine/validators.h"
#include "net/http_client.h"
#include "net/target.h"
#include "platform/event.h"
#include "platform/file.h"
#include "platform/relaxed.h"
#include "platform/thread.h"
#include "resume/checkpoint.h"
#include "resume/digest.h"
#include "zebnet.h"

namespace zebnet {

using engine::kMessageMax;
inline constexpr uint32_t kDefaultConnections = 5;
inline constexpr uint32_t kDefaultRetryLimit = 20;
inline constexpr uint32_t kConnectTimeoutMs = 30000;
inline constexpr uint32_t kReceiveTimeoutMs = 60000;
inline constexpr uint32_t kWaitSliceMs = 5000;  // longest wait of the event loop
inline constexpr char kDefaultUserAgent[] =
    "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1; .NET CLR 2.0.50727)";

namespace engine {

// What a job's start opens for its run (job/job_start.cpp): the events,
// the mutex and the target file (none for a job whose bytes go to a sink).
struct JobObjects {
  std::unique_ptr<platform::Event> stopEvent;
  std::unique_ptr<platform::Event> connEvents[kMaxSlots];
  std::unique_ptr<platform::Mutex> lock;
  std::unique_ptr<platform::File> file;
  // The file was there before the start and is opened for resume.
  bool fileExisted = false;
};

class Run : private EarlyRequestPort, private SupervisedRun {
 public:
  Run(Environment env, JobStatus& status, Notifier& notifier, JobSpec spec = {});
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // ---- the start value (engine/job_spec.h) ----
  [[nodiscard]] const JobSpec& spec() const noexcept { return spec_; }
  // A job's start: takes its start value, loads the mirrors from its
  // targets and sets the run's own state from it (openConnections,
  // whether the file may be kept).  The job calls it once the block has
  // been read, before it opens the job's objects.
  void begin(JobSpec spec);
  // Takes the objects the start opened.  An existing file stays exactly as
  // the job found it until a server has answered (TargetFile::mayChange).
  void takeJobObjects(JobObjects objects);
  // The evolving state a job's start clears before it reads the block: what
  // an earlier job knew, fetched again or failed on says nothing about this one.
  void clearForNewJob();
  // The failures a mirror may have (the mode's scaledRetryLimit), from the
  // host's limit and the connections the run uses over its mirrors.
  void fixRetryLimits() noexcept { mode_.fixRetryLimits(spec_.retryLimit, servers_.count()); }

  // ---- the run's own evolving mode (engine/run_mode.h) ----
  [[nodiscard]] RunMode& mode() noexcept { return mode_; }
  [[nodiscard]] const RunMode& mode() const noexcept { return mode_; }

  // ---- the host's progress callback (engine/notifications.h) ----
  [[nodiscard]] Notifications& notifications() noexcept { return notifications_; }
  [[nodiscard]] const Notifications& notifications() const noexcept { return notifications_; }

  // ---- the sending of requests over the job's session (engine/requests.h) ----
  [[nodiscard]] Requests& requests() noexcept { return requests_; }
  [[nodiscard]] const Requests& requests() const noexcept { return requests_; }

  // ---- the response handling (engine/response_handler.h) ----
  [[nodiscard]] ResponseHandler& responses() noexcept { return responses_; }
  [[nodiscard]] const ResponseHandler& responses() const noexcept { return responses_; }

  // ---- the worker thread (engine/run.cpp) and the loop (engine/event_loop.cpp) ----
  void workerMain();
  // Passes of step() until the run ends; the end's outcome.
  bool eventLoop();
  // One pass of the event loop: waits on the slot events and the stop event
  // (at most kWaitSliceMs), hands a completion to the response handler and
  // acts on its result, runs the supervision pass, counts the received bytes
  // and raises notification 2, then ends the run on a stop or a complete
  // file, or writes the running record when due.  Empty while the run goes
  // on; once it has ended, the outcome: true only for a complete (and, when
  // asked for, verified) file.
  [[nodiscard]] std::optional<bool> step();
  void resetRun(uint32_t singleStreamFlag);
  void restartFromZero(uint32_t singleStreamFlag);
  // Helpers of the loop: each returns false when the job must end.
  bool actOnResult(uint32_t result, uint32_t slot, int32_t notedSegment, uint32_t& doneFlag);
  // Whether the run still has a request out or one waiting for its pause.
  [[nodiscard]] bool workLeft() const noexcept override {
    return slots_.anyBusy() || retryPause_.pending();
  }
  // The failures a mirror may have before it goes out of use, in the run's
  // mode (RunMode::failureLimit).
  [[nodiscard]] uint32_t failureLimit() const noexcept {
    return mode_.failureLimit(spec_.retryLimit);
  }
  bool openOtherConnections();
  bool continueAsSingleStream();
  bool restartSingleStream();
  bool stopByUser();
  bool completeJob();  // the whole file is present: digest steps, success or failure
  bool endRun();       // every exit but success: resume record, -18 when unset
  // The wait of a pass: kWaitSliceMs, or less while the rate limit holds a
  // slot back whose turn comes sooner.
  [[nodiscard]] uint32_t passWaitMs();
  // After a wait that timed out: the held slot whose turn has come, served
  // as if it had completed; else kWaitTimeout.
  [[nodiscard]] uint32_t pacedTurn();
  // After every pass: tells the digest thread how far the file is settled.
  void feedDigest();

  // ---- the target file and its records (engine/target_file.h) ----
  [[nodiscard]] TargetFile& targetFile() noexcept { return target_; }
  [[nodiscard]] const TargetFile& targetFile() const noexcept { return target_; }
  // Whether the run keeps a running record, and so holds the file's tail,
  // with the connections it uses now.
  [[nodiscard]] bool keepsRunningRecord() const {
    return target_.keepsRunningRecord(mode_.openConnections(), mode_.singleStream() != 0);
  }

  // ---- the figures of the runs (engine/figures.h) ----
  [[nodiscard]] Figures& figures() noexcept { return figures_; }
  [[nodiscard]] const Figures& figures() const noexcept { return figures_; }
  // Ends the status's message with the summary of the run: the figures, the
  // run's shape and its mirrors.
  void appendRunSummary();

  // ---- the figures a host reads while the job runs (job/queries.cpp) ----
  [[nodiscard]] uint64_t deliveredLength() const noexcept { return delivery_.delivered(); }
  // What the servers said (HttpGetJobFacts).
  [[nodiscard]] ResponseFacts& responseFacts() noexcept { return answerFacts_; }
  [[nodiscard]] const ResponseFacts& responseFacts() const noexcept { return answerFacts_; }
  [[nodiscard]] uint32_t currentSpeed() noexcept { return Supervision::smoothSpeed(status_); }

  // ---- time ----
  [[nodiscard]] Now readClock() { return Now{env_.clock->GetTickCount()}; }
  [[nodiscard]] uint32_t nowSeconds() { return readClock().seconds(); }

  // ---- what the job gives the run ----
  // The clock, the client and the file observer (engine/environment.h).
  [[nodiscard]] Environment& environment() noexcept { return env_; }
  [[nodiscard]] const Environment& environment() const noexcept { return env_; }
  // The job's error code and message, written together.
  [[nodiscard]] JobStatus& status() noexcept { return status_; }
  [[nodiscard]] const JobStatus& status() const noexcept { return status_; }
  // The job's mutex (host threads read the lengths under it); none before
  // the start has opened it.  A test run may give it one of its own.
  [[nodiscard]] platform::Mutex* mutex() const noexcept { return lock_.get(); }
  void setMutex(std::unique_ptr<platform::Mutex> mutex) noexcept { lock_ = std::move(mutex); }
  // The job's stop event, index 10 of the wait array (set by HttpCancel).
  [[nodiscard]] platform::Event* stopEvent() const noexcept { return stopEvent_.get(); }
  void setStopEvent(std::unique_ptr<platform::Event> event) noexcept {
    stopEvent_ = std::move(event);
  }

  // ---- the mirrors (engine/mirrors.h) ----
  [[nodiscard]] Mirrors& mirrors() noexcept { return servers_; }
  [[nodiscard]] const Mirrors& mirrors() const noexcept { return servers_; }

  // ---- the versions of the server's file (engine/validators.h) ----
  [[nodiscard]] Validators& validators() noexcept { return validators_; }
  [[nodiscard]] const Validators& validators() const noexcept { return validators_; }

 private:
  engine::Environment env_;
  // Given by the job: the job's error code and message.
  JobStatus& status_;
  // The run's own evolving mode; before the parts that read it.
  RunMode mode_;
  // The target file and its records.  Before digest_, which reads the
  // file: the digest thread never outlives the handle.
  TargetFile target_;
  Figures figures_;
  // Before the slots: destroyed after them, so that no request outlives the
  // session it was opened on.
  Requests requests_;
  Notifications notifications_;

  std::unique_ptr<platform::Mutex> lock_;
  std::unique_ptr<platform::Event> stopEvent_;  // index 10 of the wait array
  // The supervision pass, with its own times and the ten-second speed
  // history.
  Supervision supervision_;

  Mirrors servers_;
  // What the servers said, for the host (HttpGetJobFacts).
  ResponseFacts answerFacts_;
  // The versions of the server's file the job's file is built from
  // (ZN_FLAG_VALIDATORS).
  Validators validators_;
  // The early asking of further mirrors (ZN_FLAG_EARLY_MIRRORS).
  EarlyMirrors earlyMirrors_;

  // Requests deferred until the pause after a failure is over.
  RetryPause retryPause_{RetryPause::Parts{.spec = spec_,
                                           .clock = env_.clock,
                                           .slots = slots_,
                                           .plan = plan_,
                                           .mode = mode_,
                                           .servers = servers_,
                                           .requests = requests_,
                                           .recurring = recurring_}};

 public:
  // The wait array of the event loop: the slots' events 0..9, then stopEvent.
  void waitArray(platform::Waitable* out[kMaxSlots + 1]) const noexcept;

  // ---- the body path's parts ----
  [[nodiscard]] Slots& slots() noexcept { return slots_; }
  [[nodiscard]] const Slots& slots() const noexcept { return slots_; }
  [[nodiscard]] SegmentPlan& plan() noexcept { return plan_; }
  [[nodiscard]] const SegmentPlan& plan() const noexcept { return plan_; }
  [[nodiscard]] RunningDigest& digest() noexcept { return digest_; }
  [[nodiscard]] const RunningDigest& digest() const noexcept { return digest_; }
  [[nodiscard]] OrderedDelivery& delivery() noexcept { return delivery_; }
  [[nodiscard]] const OrderedDelivery& delivery() const noexcept { return delivery_; }
  [[nodiscard]] RatePacer& pacer() noexcept { return pacer_; }
  [[nodiscard]] const RatePacer& pacer() const noexcept { return pacer_; }
  // Each slot's rate as tail sharing measures it (engine/tail_sharing.h).
  [[nodiscard]] std::array<SlotRate, kMaxSlots>& slotRates() noexcept {
    return tailSharing_.rates();
  }
  [[nodiscard]] const std::array<SlotRate, kMaxSlots>& slotRates() const noexcept {
    return tailSharing_.rates();
  }

  // ---- the pause after a failure (engine/retry_pause.h) ----
  [[nodiscard]] RetryPause& retryPause() noexcept { return retryPause_; }
  [[nodiscard]] const RetryPause& retryPause() const noexcept { return retryPause_; }

  // ---- the supervision pass (engine/supervision.h) ----
  [[nodiscard]] Supervision& supervision() noexcept { return supervision_; }
  [[nodiscard]] const Supervision& supervision() const noexcept { return supervision_; }

  // ---- early mirrors (engine/early_mirrors.h) ----
  [[nodiscard]] EarlyMirrors& earlyMirrors() noexcept { return earlyMirrors_; }
  [[nodiscard]] const EarlyMirrors& earlyMirrors() const noexcept { return earlyMirrors_; }

  // ---- tail sharing (engine/tail_sharing.h) ----
  [[nodiscard]] TailSharing& tailSharing() noexcept { return tailSharing_; }
  [[nodiscard]] const TailSharing& tailSharing() const noexcept { return tailSharing_; }
  // The run's mode as tail sharing's rules look at it, now.
  [[nodiscard]] TailMode tailMode() const noexcept override;
  // How fast the download and the digest go now (reads the clock).
  [[nodiscard]] DigestPace digestPace() override;

  // ---- the bounds on work that brings nothing new (engine/bounded_work.h) ----
  [[nodiscard]] RecurringFailure& recurringFailure() noexcept { return recurring_; }
  [[nodiscard]] RedeliveryBound& redelivery() noexcept { return redelivery_; }
  [[nodiscard]] const RedeliveryBound& redelivery() const noexcept { return redelivery_; }

 private:
  // After `status`, which they write.
  RecurringFailure recurring_{status_};
  RedeliveryBound redelivery_{status_, recurring_};
  static_assert(TailSharing::kSlots == kMaxSlots);
  static_assert(EarlyMirrors::kSlotCount == kMaxSlots);
  static_assert(Supervision::kSlotCount == kMaxSlots);
  TailSharing tailSharing_{slots_, plan_, mode_, servers_, requests_};

  // The early asking of mirrors as the requests see it.
  [[nodiscard]] net::OpenResult openEarly(net::Session& session, const net::Target& target,
                                          const net::RequestSpec& request, uint32_t slot) override;
  void earlyRequestSent(uint32_t slot, uint32_t segment, bool early) override;
  // The run's steps a supervision pass may take.
  [[nodiscard]] bool employWithinWindow(uint32_t freedSlot) override;
  void distrustFile() noexcept override { target_.forgoKeeping(); }

  JobSpec spec_;

  // The run's first request: from byte 0, or for the first segment a
  // resumed record leaves unfinished; false when it could not be issued.
  [[nodiscard]] bool issueFirstRequest(bool resumed);
  // After a server's failure: a single stream starts over, else the
  // segment `noted` is asked again after the pause.
  bool askAgainAfterFailure(uint32_t slot, int32_t noted);
  // The run starts over from byte 0 on several connections (the file has
  // changed, or a resumed run's server refused).
  bool restartMulti();
  // The completion on `slot` of a pass: served by the response handler and
  // acted on; `slot` becomes slot 0 when an early mirror's answer goes on as
  // its, the bytes it brought go into `tickBytes`, a segment done into
  // `doneFlag`.  False when the run must end.
  [[nodiscard]] bool serveCompletion(int32_t& slot, uint32_t& doneFlag, int64_t& tickBytes);

  // The segment plan (engine/segment_plan.h).
  SegmentPlan plan_;
  // The host's sink and its window (engine/ordered_delivery.h); started by
  // workerMain, inactive without a sink.
  OrderedDelivery delivery_;
  static_assert(OrderedDelivery::kSlots == kMaxSlots);
  // Paces the reads to spec().options.rateLimit, over the whole job (a restart
  // from byte 0 does not refill it); started by workerMain.
  RatePacer pacer_;
  static_assert(RatePacer::kSlots == kMaxSlots);
  // The connection slots (engine/slots.h).  After the session and the lock,
  // so destroyed before them: a request a slot still holds goes first.
  Slots slots_;
  // The digests taken while the file arrives; after target_, so destroyed
  // first and its thread never outlives the file's handle.  Its outcome is
  // kept once the whole file is present.
  RunningDigest digest_;
  // Serves the completions the event loop hands it, over the run's parts.
  ResponseHandler responses_;
  // The first stream of a fresh run under ZN_FLAG_QUICK_START.
  QuickStart quickStart_;
  // The checks of the finished file.
  FileChecks fileChecks_;
  // The plan of a job whose bytes go to a sink.
  DeliveryPlan deliveryPlan_;
};

}  // namespace engine
}  // namespace zebnet
