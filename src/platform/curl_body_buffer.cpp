/*
 * Keeps bytes in a ring: append writes behind the newest byte, take reads from head_, and either
 * one splits its copy in two where the range wraps. Storage grows but is not shrunk. Nothing here
 * locks, so callers must serialize calls, as Request does with its mutex_.
 */
#include "platform/curl_body_buffer.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace zebnet::platform::curl {

bool BodyBuffer::reserve(size_t needed) noexcept {
  if (needed <= allocated_) return true;
  // The first allocation is capacity_, or needed if that is larger; later ones at least double. A
  // failed allocation leaves the old contents untouched.
  const size_t grown = std::max({needed, capacity_, allocated_ * 2});
  std::unique_ptr<char[]> fresh;
  try {
    fresh = std::make_unique_for_overwrite<char[]>(grown);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Unwrap the ring into the start of the new storage.
  const size_t first = std::min(size_, allocated_ - head_);
  if (size_ > 0) {
    std::memcpy(fresh.get(), data_.get() + head_, first);
    std::memcpy(fresh.get() + first, data_.get(), size_ - first);
  }
  data_ = std::move(fresh);
  allocated_ = grown;
  head_ = 0;
  return true;
}

bool BodyBuffer::append(const char* data, size_t n) noexcept {
  if (n == 0) return true;
  if (!reserve(size_ + n)) return false;
  // With allocated_ 8, head_ 6, size_ 1 and n 3, tail is 7 and first is 1: one byte goes to index
  // 7, two to 0 and 1.
  const size_t tail = (head_ + size_) % allocated_;
  const size_t first = std::min(n, allocated_ - tail);
  std::memcpy(data_.get() + tail, data, first);
  std::memcpy(data_.get(), data + first, n - first);
  size_ += n;
  return true;
}

size_t BodyBuffer::take(char* out, size_t room) noexcept {
  const size_t n = std::min(room, size_);
  if (n == 0) return 0;
  const size_t first = std::min(n, allocated_ - head_);
  std::memcpy(out, data_.get() + head_, first);
  std::memcpy(out + first, data_.get(), n - first);
  head_ = (head_ + n) % allocated_;
  size_ -= n;
  if (size_ == 0) head_ = 0;
  return n;
}

}  // namespace zebnet::platform::curl
