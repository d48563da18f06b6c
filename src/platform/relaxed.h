// Relaxed atomic fields for values that one thread writes and others read
// without a lock (state, lengths, speeds, masks).  Reads and writes look like
// plain field accesses so the engine code stays readable; the relaxed order is
// enough because every reader only needs some recent value, and TSan sees no
// data race.
#pragma once

#include <atomic>

namespace zebnet {

template <typename T>
class Relaxed {
 public:
  constexpr Relaxed() noexcept : value_(T{}) {}
  constexpr Relaxed(T v) noexcept : value_(v) {}  // NOLINT(google-explicit-constructor)
  Relaxed(const Relaxed& other) noexcept : value_(other.load()) {}
  Relaxed& operator=(const Relaxed& other) noexcept {
    store(other.load());
    return *this;
  }
  Relaxed& operator=(T v) noexcept {
    store(v);
    return *this;
  }
  operator T() const noexcept { return load(); }  // NOLINT(google-explicit-constructor)

  [[nodiscard]] T load() const noexcept { return value_.load(std::memory_order_relaxed); }
  void store(T v) noexcept { value_.store(v, std::memory_order_relaxed); }

  // Single-writer read-modify-write helpers (the writer thread owns the field).
  Relaxed& operator+=(T d) noexcept {
    store(static_cast<T>(load() + d));
    return *this;
  }
  Relaxed& operator-=(T d) noexcept {
    store(static_cast<T>(load() - d));
    return *this;
  }
  Relaxed& operator|=(T d) noexcept {
    value_.fetch_or(d, std::memory_order_relaxed);
    return *this;
  }
  Relaxed& operator&=(T d) noexcept {
    value_.fetch_and(d, std::memory_order_relaxed);
    return *this;
  }
  Relaxed& operator++() noexcept { return *this += T{1}; }

 private:
  std::atomic<T> value_;
};

}  // namespace zebnet
