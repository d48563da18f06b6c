#include "net/body_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace zebnet::net {

bool BodyBuffer::reserve(size_t needed) noexcept {
  if (needed <= allocated_) return true;
  // Only an empty ring is ever short of room (see accepts), so nothing is
  // lent and nothing needs moving.
  const size_t grown = std::max({needed, capacity_, allocated_ * 2});
  std::unique_ptr<char[]> fresh;
  try {
    fresh = std::make_unique_for_overwrite<char[]>(grown);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Unwrap whatever is stored into the start of the new storage.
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
  const size_t tail = (head_ + size_) % allocated_;
  const size_t first = std::min(n, allocated_ - tail);
  std::memcpy(data_.get() + tail, data, first);
  std::memcpy(data_.get(), data + first, n - first);
  size_ += n;
  return true;
}

std::span<const char> BodyBuffer::lend(size_t most) noexcept {
  if (lent_ > 0) {
    head_ = (head_ + lent_) % allocated_;
    size_ -= lent_;
    lent_ = 0;
  }
  if (size_ == 0) {
    head_ = 0;
    return {};
  }
  lent_ = std::min({size_, allocated_ - head_, maxView_, most});
  return {data_.get() + head_, lent_};
}

}  // namespace zebnet::net
