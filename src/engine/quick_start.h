// The quick start (ZN_FLAG_QUICK_START): how a fresh run sets out once the
// first answer has given the file's length.
//
// Without it the run plans as many segments as the host asked for
// connections, whatever the length, and the first connection, whose request
// asked for the whole file, runs on into the segments after its own.  Over a
// link with latency both cost:
//
//   - Fitting the connections.  A connection needs a few round trips before
//     it runs at speed (the handshake, then slow start); a file of a few
//     hundred KiB is there before an extra connection has started, which
//     then only adds its handshake and burst.  A fresh run opens at most one
//     connection per kFitBytes of the file, so asking for more connections
//     than a file needs costs nothing.
//   - Bounding the first stream.  By the time the first connection reaches
//     the end of its segment its window has grown to megabytes, all of which
//     the server has sent in vain when the next segment's connection has the
//     bytes already: for a file of a few MiB half as much again as the file.
//     So once the other connections are asked, the first connection's
//     request is replaced by one for its own segment's rest up to its end,
//     as the other segments' requests ask under tail sharing: only what the
//     server has sent of the first answer so far is lost, a window of a few
//     round trips' worth at most.  Only segments of up to kBoundMaxBytes are
//     worth it.  It is decided once, in the first pass that finds
//     the first answer has brought data (a request from byte 0 carries no
//     Range) and the mirror is known to serve ranges, and only where the new
//     request asks for an end (engine::requestedEnd: tail sharing on).  The
//     mirror is known to once another connection's ranged answer from it
//     has passed the checks, or at once when the first answer itself said so
//     (a 200 with the length and "Accept-Ranges: bytes"): waiting for the
//     other answers costs two round trips, in which the first stream's
//     window grows and the server sends that much more beyond the segment.
//     A server that said so and then misplaces a range has the run start
//     over from byte 0 on a single stream, which needs no range: the one
//     stream that worked was given up on its word alone.
//
// Resumed runs are planned from their record as without the flag.
#pragma once

#include <cstdint>

namespace zebnet {
struct ConnSlot;
}  // namespace zebnet

namespace zebnet::engine {

class RunMode;
class Mirrors;
class TargetFile;
class OrderedDelivery;
class Slots;
class SegmentPlan;
class Requests;
class TailSharing;

inline constexpr uint64_t kFitBytes = 262144;
// The first stream is bounded only while its segment has at most this much
// left: what the server sends beyond a boundary is a window and a socket
// buffer, a few MiB, which counts against segments of a few MiB only; for
// longer ones a fresh connection and its start cost more than they save.
inline constexpr uint64_t kBoundMaxBytes = 8388608;

// The connections a fresh run of `length` bytes plans when `asked` were
// asked for (1..10): asked, capped at one per whole or started kFitBytes.
// A length of 0 (not known) leaves `asked` as it is.
[[nodiscard]] constexpr uint32_t fittedConnections(uint64_t length, uint32_t asked) noexcept {
  const uint64_t fit = length / kFitBytes + (length % kFitBytes != 0 ? 1 : 0);
  return fit != 0 && fit < asked ? static_cast<uint32_t>(fit) : asked;
}

// The bounding of the first stream over the run's parts.
class QuickStart {
 public:
  // The run's parts the step reads and acts on; the decision, once taken,
  // is the mode's (firstStreamSettled).
  struct Parts {
    RunMode& mode;
    const Mirrors& servers;
    const TargetFile& target;
    const OrderedDelivery& delivery;
    Slots& slots;
    const SegmentPlan& plan;
    Requests& requests;
    TailSharing& tailSharing;
  };

  explicit QuickStart(Parts parts) noexcept : p_(parts) {}
  QuickStart(const QuickStart&) = delete;
  QuickStart& operator=(const QuickStart&) = delete;

  // In every pass of a fresh run with the flag: once the other segments are
  // planned and slot 0's whole-file request has brought data, replaces it by
  // one for the rest of segment 0 when that request would ask for an end.
  // False only when no request could be issued for it and no other slot is
  // busy (the run must end).
  [[nodiscard]] bool boundFirstStream();

 private:
  // Whether another connection's ranged answer from `server` passed the checks.
  [[nodiscard]] bool rangesServedBy(uint32_t server) const;
  // Whether the first answer itself said the mirror serves ranges.
  [[nodiscard]] bool rangesAnnounced(const ConnSlot& first) const;

  Parts p_;
};

// A ranged answer from `server` was refused as misplaced: true when the
// first stream was bounded on that server's word alone and no ranged answer
// from it has passed the checks since; the run must then go on as a single
// stream from byte 0 (whose start clears the mark).
[[nodiscard]] bool rangesBelied(const RunMode& mode, uint32_t server) noexcept;

}  // namespace zebnet::engine
