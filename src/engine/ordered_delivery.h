// Ordered delivery: a job whose host gave a sink (ZnOptions.sink) hands the
// file's bytes to it in file order, each byte once, while its connections
// fetch different parts of the file at the same time.
//
// Bytes that continue the delivered prefix go to the sink at once, straight
// from the client's buffer; bytes further on wait here, copied, until the
// prefix reaches them.  Bytes below the prefix (a stream that delivers again
// what another one brought, a restart from byte 0) are dropped, and of two
// streams that bring the same bytes ahead of the prefix only the first is
// kept.  The window bounds the waiting bytes: a connection may read only up
// to `delivered + window` (room()); one that reaches that point is held (it
// reads nothing, so its request's buffer fills and the client stops taking
// data from the connection) and released once the prefix has moved on far
// enough to make a read worth it.  So the bytes waiting never exceed the
// window, whatever the file's length, and a slow sink slows the download.
//
// The digests a job asks for are taken here of the bytes delivered, in
// order: there may be no file to read back, and the bytes the sink took are
// the ones that count.
//
// Threads: the worker calls every member; delivered() is read by host
// threads too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "engine/running_digest.h"
#include "platform/relaxed.h"
#include "resume/digest.h"
#include "zebnet.h"

namespace zebnet::engine {

class OrderedDelivery {
 public:
  static constexpr uint32_t kSlots = 10;
  // What room() gives without a sink: every read as it comes.
  static constexpr size_t kUnbounded = SIZE_MAX;
  // A held connection is released once it may read this much (or the
  // window's eighth, when that is less): fewer, longer reads.
  static constexpr uint64_t kReleaseRoom = 1024 * 1024;

  OrderedDelivery() = default;
  OrderedDelivery(const OrderedDelivery&) = delete;
  OrderedDelivery& operator=(const OrderedDelivery&) = delete;

  // A new job: delivers to `sink` (null: the job has no delivery) within
  // `window` bytes, taking MD5 when `md5` and the named digest when given.
  void begin(ZnSink sink, void* user, uint64_t window, bool md5, std::optional<DigestKind> kind);
  [[nodiscard]] bool active() const noexcept { return sink_ != nullptr; }

  // Bytes [pos, pos + data.size()) of the file have arrived.  False when
  // the sink has asked to stop (now or before): the job must end.
  [[nodiscard]] bool accept(uint64_t pos, std::span<const char> data);
  // Bytes the sink has taken.
  [[nodiscard]] uint64_t delivered() const noexcept { return delivered_.load(); }
  // Bytes waiting for the prefix (the tests' measure of the bound).
  [[nodiscard]] uint64_t waitingBytes() const noexcept { return waitingBytes_; }
  [[nodiscard]] uint64_t window() const noexcept { return window_; }
  // Where no connection may read beyond: delivered() + window.
  [[nodiscard]] uint64_t windowEnd() const noexcept { return delivered_.load() + window_; }

  // The most a connection writing at `pos` may read now; 0: it is held.
  [[nodiscard]] size_t room(uint64_t pos) const noexcept;
  // Slot `slot` stopped reading request `requestId` at `pos` for want of room.
  void hold(uint32_t slot, uint64_t requestId, uint64_t pos) noexcept;
  // Whether `slot`'s request `requestId` has been held by the window at any
  // time: its pace is the sink's, not its server's.
  [[nodiscard]] bool paced(uint32_t slot, uint64_t requestId) const noexcept;
  // The held slots that may read again, each with its request still the one
  // held (requestIds: the slots' current requests), as a bit per slot; they
  // are no longer held.  A slot whose request has changed is let go.
  [[nodiscard]] uint32_t release(std::span<const uint64_t, kSlots> requestIds) noexcept;

  // ---- the plan's slots (engine/delivery_plan.h) ----
  // The slots the job's plan employs: 0 until its first answer's plan.
  [[nodiscard]] uint32_t employedSlots() const noexcept { return employedSlots_; }
  // The first answer's plan employs `count` slots.
  void employSlots(uint32_t count) noexcept { employedSlots_ = count; }
  // A new run of the job: no plan employs a slot until its first answer.
  void newRun() noexcept { employedSlots_ = 0; }

  // The file is cut at `length`: what waits from there on comes again.
  void dropFrom(uint64_t length);
  // The digests of every byte delivered (to be asked once the file is whole).
  [[nodiscard]] RunningDigest::Result finishDigests();

 private:
  [[nodiscard]] bool give(const char* data, size_t n);
  void keep(uint64_t pos, std::span<const char> data);
  [[nodiscard]] bool deliverWaiting();

  ZnSink sink_ = nullptr;
  void* user_ = nullptr;
  uint64_t window_ = 0;
  bool stopped_ = false;
  Relaxed<uint64_t> delivered_;
  // Copies of bytes ahead of the prefix by file offset, never overlapping.
  std::map<uint64_t, std::vector<char>> waiting_;
  uint64_t waitingBytes_ = 0;

  struct Hold {
    uint64_t request = 0;
    uint64_t pos = 0;
  };
  uint32_t heldMask_ = 0;
  Hold held_[kSlots] = {};
  uint64_t pacedRequest_[kSlots] = {};
  uint32_t employedSlots_ = 0;

  std::optional<Digest> md5_;
  std::optional<Digest> other_;
};

}  // namespace zebnet::engine
