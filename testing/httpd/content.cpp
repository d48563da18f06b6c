/*
 * Generates the bytes of a seeded file on demand and hashes whole files. Each byte follows from
 * the seed and its offset alone and nothing is kept between calls, so ranges filled separately
 * join up exactly. The string form and the digest are both built on fillContent, so they always
 * agree with it.
 */
#include "httpd/content.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "httpd/md5.h"

namespace zebnet::httpd {
namespace {

// Word k of the file: a splitmix64 step from a state derived from the seed and k.
// Distinct seeds give unrelated streams; distinct words within a file never repeat
// in practice, so a misplaced range is always detected.
inline uint64_t wordAt(uint64_t seedMix, uint64_t index) {
  uint64_t z = seedMix + (index + 1) * 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Adding 1 after widening gives seed 0 a non-zero state and keeps seed 0xFFFFFFFF from wrapping to
// 0.
inline uint64_t mixSeed(uint32_t seed) { return (uint64_t{seed} + 1) * 0xD6E8FEB86659FD93ull; }

// One byte order on every host keeps contents and digests the same; memcpy also allows an
// unaligned `out`.
inline void storeLittle(uint64_t word, uint8_t* out) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &word, sizeof word);
  } else {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(word >> (8 * i));
  }
}

}  // namespace

void fillContent(uint32_t seed, uint64_t offset, uint8_t* out, size_t n) {
  const uint64_t seedMix = mixSeed(seed);
  uint64_t index = offset / 8;
  const size_t skip = static_cast<size_t>(offset % 8);
  // Offset 13 with n = 10 gives index 1 and skip 5: 3 bytes end word 1, then the tail copies 7
  // bytes of word 2.
  if (skip != 0 && n > 0) {
    uint8_t word[8];
    storeLittle(wordAt(seedMix, index++), word);
    const size_t take = std::min(n, 8 - skip);
    std::memcpy(out, word + skip, take);
    out += take;
    n -= take;
  }
  for (; n >= 8; out += 8, n -= 8) storeLittle(wordAt(seedMix, index++), out);
  if (n > 0) {
    uint8_t word[8];
    storeLittle(wordAt(seedMix, index), word);
    std::memcpy(out, word, n);
  }
}

std::string contentOf(uint32_t seed, uint64_t offset, size_t n) {
  std::string bytes(n, '\0');
  fillContent(seed, offset, reinterpret_cast<uint8_t*>(bytes.data()), n);
  return bytes;
}

std::array<uint8_t, 16> md5Of(uint32_t seed, uint64_t size) {
  constexpr size_t kBlock = 256 * 1024;
  std::vector<uint8_t> block(kBlock);
  Md5 md5;
  for (uint64_t offset = 0; offset < size;) {
    // The minimum is taken in 64 bits before narrowing. Size 0 skips the loop and yields the MD5
    // of empty input.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kBlock, size - offset));
    fillContent(seed, offset, block.data(), n);
    md5.update(block.data(), n);
    offset += n;
  }
  return md5.finish();
}

std::string toHex(const std::array<uint8_t, 16>& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(32);
  for (const uint8_t b : digest) {
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 0x0f]);
  }
  return hex;
}

}  // namespace zebnet::httpd
