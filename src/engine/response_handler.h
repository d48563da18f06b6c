// The response handling of a run: serves one completion on a slot, examining
// the first response of a request before any of its data is written, and
// drains what the client has ready into the target file.  It works on the
// run it belongs to and keeps no state of its own: what an answer changes
// (the slot, its server, the segment, the run's figures) is the run's.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/conn_slot.h"
#include "engine/mirrors.h"
#include "engine/segment_plan.h"
#include "net/http_client.h"

namespace zebnet::engine {

class Run;

class ResponseHandler {
 public:
  // Bytes one completion writes at most before a pass, for a job that takes
  // a digest under tail sharing.
  static constexpr uint64_t kPassBytes = 4 * 1024 * 1024;

  explicit ResponseHandler(Run& run) noexcept : run_(run) {}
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
  // Whether a completion that has written `written` bytes goes back to the
  // loop for a pass now (see response_handler.cpp).
  [[nodiscard]] bool passDue(uint64_t written) const;

  // Counts a failure of slot i's request against its server, with the
  // budget of the run's mode (Mirrors::countFailure, Run::failureLimit).
  void countFailure(uint32_t i, bool keepInUse = false) noexcept;
  // Slot i's answer has carried its segment beyond any earlier answer.
  void noteProgress(uint32_t i) noexcept;
  // Raises a server notification (5 to 9) with the server's host name and
  // keeps the host's answer.
  void notifyServer(uint32_t code, const ServerEntry& server);

  Run& run_;
  bool servedProgress_ = false;
};

// Whether a head says its server serves byte ranges (Accept-Ranges: bytes),
// read as the first-response checks read it.
[[nodiscard]] bool announcesByteRanges(const net::ResponseHead& head);

}  // namespace zebnet::engine
