// The per-request store of body bytes that have arrived but have not been
// read yet: a ring buffer with a fixed nominal capacity.  The transfer is
// paused when the buffer is full and resumed as the reader drains it, so a
// download of any size costs one buffer per request.
#pragma once

#include <cstddef>
#include <memory>

namespace zebnet::platform::curl {

class BodyBuffer {
 public:
  explicit BodyBuffer(size_t capacity) noexcept : capacity_(capacity) {}

  [[nodiscard]] size_t size() const noexcept { return size_; }
  [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
  [[nodiscard]] size_t capacity() const noexcept { return capacity_; }
  // Whether n more bytes should be taken now.  An empty buffer takes any
  // chunk (growing if a chunk is larger than the capacity), so a writer that
  // waits for room can never wait forever.
  [[nodiscard]] bool accepts(size_t n) const noexcept {
    return size_ == 0 || size_ + n <= capacity_;
  }

  // Appends n bytes; false when memory for the storage cannot be had.
  [[nodiscard]] bool append(const char* data, size_t n) noexcept;
  // Moves up to room bytes into out; returns how many.
  size_t take(char* out, size_t room) noexcept;
  // Forgets the contents (keeps the storage).
  void clear() noexcept {
    head_ = 0;
    size_ = 0;
  }

 private:
  [[nodiscard]] bool reserve(size_t needed) noexcept;

  size_t capacity_;
  std::unique_ptr<char[]> data_;  // allocated at the first append
  size_t allocated_ = 0;
  size_t head_ = 0;  // index of the oldest byte
  size_t size_ = 0;
};

}  // namespace zebnet::platform::curl
