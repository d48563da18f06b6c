// A small MD5 so the test server can report the digest of the files it generates
// without depending on the library under test (which has its own hashing).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zebnet::httpd {

class Md5 {
 public:
  Md5();
  void update(const uint8_t* data, size_t n);
  // Pads, returns the digest and leaves the object unusable until reset().
  [[nodiscard]] std::array<uint8_t, 16> finish();
  void reset();

 private:
  void compress(const uint8_t* block);

  std::array<uint32_t, 4> state_{};
  std::array<uint8_t, 64> pending_{};
  size_t pendingLength_ = 0;
  uint64_t totalBytes_ = 0;
};

}  // namespace zebnet::httpd
