// The per-request store of body bytes that have arrived and not been consumed
// yet: a ring with a fixed nominal capacity.  libcurl's write callback copies
// into it (the one user-space copy of the body), and the reader is lent a
// view of the oldest bytes in place, which the ring keeps until the reader
// comes back for more.  The transfer is paused when the ring is full and
// resumed as the reader drains it, so a download of any size costs one ring
// per request.
//
// Not thread-safe: the request's lock guards it.  A lent view stays valid
// while the lock is released, because appends only ever write outside it and
// storage is only replaced while nothing is stored (hence nothing is lent).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace zebnet::net {

class BodyBuffer {
 public:
  BodyBuffer(size_t capacity, size_t maxView) noexcept : capacity_(capacity), maxView_(maxView) {}

  // Bytes stored, the lent ones included.
  [[nodiscard]] size_t size() const noexcept { return size_; }
  // Bytes stored and not lent.
  [[nodiscard]] size_t unread() const noexcept { return size_ - lent_; }
  // Whether n more bytes should be taken now.  An empty ring takes any chunk
  // (growing if a chunk is larger than the capacity), so a writer that waits
  // for room can never wait forever.
  [[nodiscard]] bool accepts(size_t n) const noexcept {
    return size_ == 0 || size_ + n <= capacity_;
  }

  // Appends n bytes; false when memory for the storage cannot be had.
  [[nodiscard]] bool append(const char* data, size_t n) noexcept;
  // Gives back the bytes lent last, then lends the oldest contiguous bytes
  // (at most maxView, and at most `most`); empty when nothing is stored.
  [[nodiscard]] std::span<const char> lend(size_t most = SIZE_MAX) noexcept;
  // Forgets the contents, lent bytes included (keeps the storage).
  void clear() noexcept {
    head_ = 0;
    size_ = 0;
    lent_ = 0;
  }

 private:
  [[nodiscard]] bool reserve(size_t needed) noexcept;

  size_t capacity_;
  size_t maxView_;
  std::unique_ptr<char[]> data_;  // allocated at the first append
  size_t allocated_ = 0;
  size_t head_ = 0;  // index of the oldest byte
  size_t size_ = 0;
  size_t lent_ = 0;  // bytes from head_ on that the reader holds
};

}  // namespace zebnet::net
