// The response handling of a run: serves one completion on a slot, examining
// the first response of a request before any of its data is written, and
// drains what the client has ready into the target file.  It is given the
// parts an answer reads and changes (the slot, its server, the segment, the
// file, the figures) at construction; of its own it keeps only what the
// completion just served told (servedProgress).  What the run must do next
// it tells the event loop through its result (kResult*).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "engine/conn_slot.h"
#include "engine/mirrors.h"
#include "engine/now.h"
#include "engine/segment_plan.h"
#include "net/http_client.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace zebnet {

// The most of a response field the first-response checks read: a longer
// field counts as absent, as it always has.
inline constexpr uint32_t kReceiveBufferSize = 8192;

// Handler result codes (ResponseHandler::handleCompletion).
enum : uint32_t {
  kResultSegmentDone = 0,
  kResultReading = 1,
  kResultLocalFailure = 2,
  kResultServerFailure = 3,
  kResultRestartMulti = 4,
  kResultSingleStream = 5,
  kResultIdle = 6,
  kResultCredentialsRetry = 7,
};

}  // namespace zebnet

namespace zebnet::engine {

struct JobSpec;
class JobStatus;
class RunMode;
class Slots;
class Requests;
class EarlyMirrors;
class Notifications;
class Figures;
class TargetFile;
class OrderedDelivery;
class RatePacer;
class RunningDigest;
class Validators;
class ResponseFacts;
class RecurringFailure;
class RedeliveryBound;

class ResponseHandler {
 public:
  // Bytes one completion writes at most before a pass, for a job that takes
  // a digest under tail sharing.
  static constexpr uint64_t kPassBytes = 4 * 1024 * 1024;

  // The run's parts an answer reads and acts on.
  struct Parts {
    const JobSpec& spec;
    platform::Clock* const& clock;
    JobStatus& status;
    // The job's mutex, under which host threads read the lengths.
    const std::unique_ptr<platform::Mutex>& lock;
    // The run's mode: one stream or several, the first answer awaited, the
    // failures a mirror may have.
    const RunMode& mode;
    Slots& slots;
    SegmentPlan& plan;
    Mirrors& servers;
    Requests& requests;
    EarlyMirrors& earlyMirrors;
    Notifications& notifications;
    Figures& figures;
    TargetFile& target;
    OrderedDelivery& delivery;
    RatePacer& pacer;
    RunningDigest& digest;
    Validators& validators;
    ResponseFacts& answerFacts;
    RecurringFailure& recurring;
    RedeliveryBound& redelivery;
  };

  explicit ResponseHandler(Parts parts) noexcept : p_(parts) {}
  ResponseHandler(const ResponseHandler&) = delete;
  ResponseHandler& operator=(const ResponseHandler&) = delete;

  // Serves a completion on slot `slot`: the handler's result (kResult*),
  // with the bytes it tried to write added to *bytesWritten.
  [[nodiscard]] uint32_t handleCompletion(uint32_t slot, uint64_t* bytesWritten);
  [[nodiscard]] bool writeReceived(const char* buffer, uint32_t n, Segment& segment,
                                   uint64_t* bytesWritten);
  [[nodiscard]] static uint32_t classifyStatus(uint32_t status) noexcept;
  [[nodiscard]] bool isSlowTimeout(const ConnSlot& slot, uint32_t error);
  [[nodiscard]] bool askCredentials(uint32_t slot);

  // Whether the completion the loop has just served moved its segment
  // beyond any earlier answer: noted by the loop once it knows which
  // segment the completion was for (an early mirror's winning answer goes
  // on as slot 0's), read when it asks again after a failure.
  void noteServed(bool movedOn) noexcept { servedProgress_ = movedOn; }
  [[nodiscard]] bool servedProgress() const noexcept { return servedProgress_; }

 private:
  // Result of checkFirstResponse when the response is accepted and its data
  // is to be read.
  static constexpr uint32_t kAccepted = 0xFFFFFFFFu;

  // Examines the first response on slot i: peer address, status, then length
  // and random access as the run's organisation needs them.  Returns kAccepted
  // (fixing contentLength on a fresh run's first response), or the handler's
  // result with the slot closed and the failure recorded.
  [[nodiscard]] uint32_t checkFirstResponse(uint32_t i);
  uint32_t acceptResponse(uint32_t i, uint64_t length);
  // ZN_NOTIFY_ENCODED for a mirror's first response in a Content-Encoding.
  void noteEncoding(const net::ResponseHead& head, const ServerEntry& server);
  bool rangeIsMisplaced(ConnSlot& slot, uint64_t askedEnd);
  uint32_t refuseMisplaced(uint32_t i);
  uint32_t fileReplaced(uint32_t i, const ServerEntry& server);
  uint32_t refuseStale(uint32_t i);
  uint32_t refusedStatus(uint32_t i, const ServerEntry& server, uint32_t status);
  uint32_t singleStreamChecks(uint32_t i, uint32_t status);
  uint32_t severalConnectionChecks(uint32_t i, const ServerEntry& server, uint32_t status);
  uint32_t closeWith(uint32_t i, uint32_t result);
  // The next read of slot i's body, as much as the rate limit allows now;
  // nullopt (the slot held by the pacer) when it allows nothing yet.
  [[nodiscard]] std::optional<net::ReadResult> nextRead(uint32_t i);
  // After the head of slot i's response is accepted: drains what the client
  // has ready into the file.
  [[nodiscard]] uint32_t drainBody(uint32_t i, uint64_t* bytesWritten);
  // Positions the file at the segment's position (nothing for a sink job
  // without a file); false with the failure recorded.
  [[nodiscard]] bool seekTo(const Segment& segment);
  // Slot i's response has ended: whether its body is whole for its segment
  // (`reachBefore`: how far answers had carried it before this completion).
  [[nodiscard]] uint32_t bodyEnded(uint32_t i, uint64_t reachBefore);
  // Whether a completion that has written `written` bytes goes back to the
  // loop for a pass now (see response_handler.cpp).
  [[nodiscard]] bool passDue(uint64_t written) const;

  // The clock's reading now.
  [[nodiscard]] Now now() const { return Now{p_.clock->GetTickCount()}; }
  // The failures a mirror may have in the run's mode (RunMode::failureLimit).
  [[nodiscard]] uint32_t failureLimit() const noexcept;
  // Whether the file's tail is held for a running record, with the
  // connections the run uses now.
  [[nodiscard]] bool keepsRunningRecord() const;
  // Counts a failure of slot i's request against its server, with the
  // budget of the run's mode (Mirrors::countFailure, failureLimit).
  void countFailure(uint32_t i, bool keepInUse = false) noexcept;
  // Slot i's answer has carried its segment beyond any earlier answer.
  void noteProgress(uint32_t i) noexcept;
  // Raises a server notification (5 to 9) with the server's host name and
  // keeps the host's answer.
  void notifyServer(uint32_t code, const ServerEntry& server);

  Parts p_;
  bool servedProgress_ = false;
};

// Whether a head says its server serves byte ranges (Accept-Ranges: bytes),
// read as the first-response checks read it.
[[nodiscard]] bool announcesByteRanges(const net::ResponseHead& head);

}  // namespace zebnet::engine
