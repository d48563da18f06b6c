// The run's own evolving mode: how many connections it uses now, whether it
// goes on as one stream or still waits for its first answer, the failures a
// mirror may have with these connections, and the two marks of a start (the
// quick start's decision on the first stream, the next segment a resumed
// start asks for).  The spec holds what the host asked; this is what the run
// has made of it so far, and it changes as the run goes on.
//
// Threads: the worker writes all of it; singleStream and awaitingFirstResponse
// are read by host threads (the job's queries) and so are Relaxed atomics.
#pragma once

#include <cstdint>

#include "platform/relaxed.h"

namespace zebnet::engine {

class RunMode {
 public:
  // ---- the connections (and segments) the run uses now ----
  // The spec's connections at every start, fewer for a single stream, a
  // small file or a resumed record, more or fewer as the tail is shared.
  [[nodiscard]] uint32_t openConnections() const noexcept { return openConnections_; }
  void setOpenConnections(uint32_t count) noexcept { openConnections_ = count; }
  // The connections the job's session takes: openConnections at most
  // `limit` (at least one when the client reports no limit).
  void useConnectionsWithin(uint32_t limit) noexcept;

  // ---- single stream, first answer ----
  // 1 while the run goes on as one stream from byte 0.
  [[nodiscard]] uint32_t singleStream() const noexcept { return singleStream_; }
  void setSingleStream(uint32_t on) noexcept { singleStream_ = on; }
  // 1 until the run's first answer is accepted.
  [[nodiscard]] uint32_t awaitingFirstResponse() const noexcept { return awaitingFirstResponse_; }
  void setAwaitingFirstResponse(uint32_t on) noexcept { awaitingFirstResponse_ = on; }
  // Ends the wait for the first answer; true when the run was waiting (the
  // host then hears that the job is connected).
  [[nodiscard]] bool takeFirstAnswer() noexcept;

  // ---- the failures a mirror may have ----
  // The host's limit scaled by the connections (the host's own limit holds
  // for one connection).
  [[nodiscard]] uint32_t scaledRetryLimit() const noexcept { return scaledRetryLimit_; }
  void setScaledRetryLimit(uint32_t limit) noexcept { scaledRetryLimit_ = limit; }
  // scaledRetryLimit from the host's limit and the connections the run uses
  // over `mirrors` mirrors.
  void fixRetryLimits(uint32_t hostLimit, uint32_t mirrors) noexcept;
  // The failures a mirror may have before it goes out of use, in the run's
  // mode: while the job runs on one connection (a single stream, or before
  // its first answer) the host's limit for one connection, not the one
  // scaled by connections it does not use.
  [[nodiscard]] uint32_t failureLimit(uint32_t hostLimit) const noexcept;

  // ---- the marks of a start ----
  // The quick start has decided on the run's first stream (engine/quick_start.h).
  [[nodiscard]] bool firstStreamSettled() const noexcept { return firstStreamSettled_; }
  void setFirstStreamSettled(bool settled) noexcept { firstStreamSettled_ = settled; }
  // The mirror whose announcement alone had the first stream bounded, until
  // one of its ranged answers passed the checks; -1: none.
  [[nodiscard]] int32_t firstBoundOnWord() const noexcept { return firstBoundOnWord_; }
  void setFirstBoundOnWord(int32_t server) noexcept { firstBoundOnWord_ = server; }
  // The next segment a resumed start asks for.
  [[nodiscard]] uint32_t resumeCursor() const noexcept { return resumeCursor_; }
  void setResumeCursor(uint32_t segment) noexcept { resumeCursor_ = segment; }

 private:
  uint32_t openConnections_ = 0;
  Relaxed<uint32_t> singleStream_;
  Relaxed<uint32_t> awaitingFirstResponse_;
  uint32_t scaledRetryLimit_ = 0;
  bool firstStreamSettled_ = false;
  int32_t firstBoundOnWord_ = -1;
  uint32_t resumeCursor_ = 0;
};

}  // namespace zebnet::engine
