// The pacing of a job's reads to the host's rate limit (ZnOptions.rateLimit):
// a token bucket on the run's own clock.  The engine takes body bytes from
// the requests' buffers only as far as the bucket allows; a request it stops
// reading from fills its buffer, and the client then stops taking data from
// the connection, so the server is held back by the connection itself.
//
// The rule, for a limit of L bytes per second:
//   - the bucket holds at most C = max(1, L / 5) bytes (a fifth of a second
//     of the limit) and starts full;
//   - it fills at L - C / 10 bytes per second, counted in millionths of a
//     byte per millisecond of the clock, so even 1 byte/s fills exactly;
//   - a read takes at most what the bucket holds (whole bytes).
// Over any stretch of T milliseconds the reads take at most C + (L - C/10) T
// / 1000 bytes; for T = 10 s that is 10 L exactly: no ten seconds ever hold
// more than ten times the limit, and the long-run rate is 98 % of it (90 %
// at 1 byte/s, the smallest bucket being one byte).
//
// A request stopped for want of bytes is held: the pacer remembers its slot
// and request, and gives the held slots their turns one after the other once
// the bucket holds a quantum (half of it, a tenth of a second of the limit),
// so the loop wakes about ten times a second while it paces and the
// connections share the limit evenly.
//
// Used by the worker thread only (the response handler and the event loop);
// nothing of it is shared with the host's threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zebnet::engine {

class RatePacer {
 public:
  // What allowance() gives without a limit: every read as it comes.
  static constexpr size_t kUnpaced = SIZE_MAX;
  // Limits above this pace as this (about 1.1 TB/s): the bucket's
  // arithmetic stays within 64 bits, and no connection comes near it.
  static constexpr uint64_t kMaxRate = uint64_t{1} << 40;
  // waitMs() while no slot is held.
  static constexpr uint32_t kNoWait = 0xFFFFFFFFu;
  static constexpr uint32_t kSlots = 10;

  // Paces at `bytesPerSecond` from `nowMs` on, the bucket full; 0 stops
  // pacing.  Nothing is held afterwards.
  void start(uint64_t bytesPerSecond, uint32_t nowMs) noexcept;
  [[nodiscard]] bool active() const noexcept { return rate_ != 0; }

  // The most the next read may take at `nowMs`: kUnpaced without a limit,
  // 0 when the reads must wait.
  [[nodiscard]] size_t allowance(uint32_t nowMs) noexcept;
  // A read took `n` bytes (at most the allowance just given).
  void charge(size_t n) noexcept;

  // Slot `slot` stopped reading request `requestId` for want of bytes.
  void hold(uint32_t slot, uint64_t requestId) noexcept;
  [[nodiscard]] bool holding() const noexcept { return heldMask_ != 0; }
  // Milliseconds from `nowMs` until a held slot's turn comes (0: now);
  // kNoWait while none is held.
  [[nodiscard]] uint32_t waitMs(uint32_t nowMs) noexcept;
  // At `nowMs`, the held slot whose turn it is, no longer held; -1 when no
  // turn has come.  `requestIds` are the slots' current requests: a slot
  // whose request has changed since it was held is let go without a turn.
  [[nodiscard]] int32_t takeTurn(uint32_t nowMs,
                                 std::span<const uint64_t, kSlots> requestIds) noexcept;

  // The bucket's size and the turn quantum, in bytes (tests).
  [[nodiscard]] uint64_t capacityBytes() const noexcept { return capacity_ / kUnit; }
  [[nodiscard]] uint64_t quantumBytes() const noexcept { return quantum_ / kUnit; }

 private:
  // The bucket counts millionths of a byte.
  static constexpr uint64_t kUnit = 1'000'000;

  void refill(uint32_t nowMs) noexcept;

  uint64_t rate_ = 0;      // units per millisecond; 0: no limit
  uint64_t capacity_ = 0;  // units
  uint64_t quantum_ = 0;   // units a turn waits for
  uint64_t tokens_ = 0;    // units
  uint32_t lastMs_ = 0;    // the clock at the last refill
  uint32_t heldMask_ = 0;
  uint64_t heldRequest_[kSlots] = {};
  uint32_t nextTurn_ = 0;  // the slot the round of turns looks at first
};

}  // namespace zebnet::engine
