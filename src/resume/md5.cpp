// MD5 as RFC 1321 defines it, on the reference structure (init, update,
// final, transform).  The compression function is written out round by round
// with its constants inline, loads its words little-endian with memcpy and
// runs over whole runs of blocks straight from the caller's buffer, so large
// inputs cost no per-byte work and no copying.
#include "resume/md5.h"

#include <bit>
#include <cstddef>
#include <cstring>

#include "platform/file.h"

namespace zebnet {

namespace {

// Zeroes memory in a way the compiler may not drop as a dead store: the
// state and the block copy are wiped after use, as the reference code does.
void secureZero(void* p, size_t n) noexcept {
  std::memset(p, 0, n);
  asm volatile("" : : "r"(p) : "memory");
}

[[nodiscard]] inline uint32_t loadLe32(const uint8_t* p) noexcept {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

inline void storeLe32(uint8_t* p, uint32_t v) noexcept {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  std::memcpy(p, &v, sizeof v);
}

// The four round functions.  F uses a form with one operation less than the
// textbook one (same truth table); G's two terms have disjoint bits, so it is
// a sum whose first term the processor can compute before b is ready.
#define ZN_MD5_STEP(fn, a, b, c, d, x, s, t) \
  do {                                       \
    a += fn(b, c, d) + (x) + (t);            \
    a = std::rotl(a, s) + (b);               \
  } while (0)

[[nodiscard]] inline uint32_t md5F(uint32_t b, uint32_t c, uint32_t d) noexcept {
  return d ^ (b & (c ^ d));
}
[[nodiscard]] inline uint32_t md5G(uint32_t b, uint32_t c, uint32_t d) noexcept {
  return (c & ~d) + (b & d);
}
[[nodiscard]] inline uint32_t md5H(uint32_t b, uint32_t c, uint32_t d) noexcept {
  return b ^ c ^ d;
}
[[nodiscard]] inline uint32_t md5I(uint32_t b, uint32_t c, uint32_t d) noexcept {
  return c ^ (b | ~d);
}

#define ZN_MD5_F(a, b, c, d, x, s, t) ZN_MD5_STEP(md5F, a, b, c, d, x, s, t)
#define ZN_MD5_G(a, b, c, d, x, s, t) ZN_MD5_STEP(md5G, a, b, c, d, x, s, t)
#define ZN_MD5_H(a, b, c, d, x, s, t) ZN_MD5_STEP(md5H, a, b, c, d, x, s, t)
#define ZN_MD5_I(a, b, c, d, x, s, t) ZN_MD5_STEP(md5I, a, b, c, d, x, s, t)

}  // namespace

namespace md5 {

void init(State& ctx) noexcept {
  ctx.count[0] = ctx.count[1] = 0;
  ctx.state[0] = 0x67452301u;
  ctx.state[1] = 0xefcdab89u;
  ctx.state[2] = 0x98badcfeu;
  ctx.state[3] = 0x10325476u;
}

void transform(uint32_t state[4], const uint8_t* data, uint64_t blocks) noexcept {
  uint32_t a = state[0];
  uint32_t b = state[1];
  uint32_t c = state[2];
  uint32_t d = state[3];
  for (; blocks != 0; --blocks, data += 64) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = loadLe32(data + 4 * i);
    const uint32_t a0 = a, b0 = b, c0 = c, d0 = d;

    ZN_MD5_F(a, b, c, d, x[0], 7, 0xd76aa478u);
    ZN_MD5_F(d, a, b, c, x[1], 12, 0xe8c7b756u);
    ZN_MD5_F(c, d, a, b, x[2], 17, 0x242070dbu);
    ZN_MD5_F(b, c, d, a, x[3], 22, 0xc1bdceeeu);
    ZN_MD5_F(a, b, c, d, x[4], 7, 0xf57c0fafu);
    ZN_MD5_F(d, a, b, c, x[5], 12, 0x4787c62au);
    ZN_MD5_F(c, d, a, b, x[6], 17, 0xa8304613u);
    ZN_MD5_F(b, c, d, a, x[7], 22, 0xfd469501u);
    ZN_MD5_F(a, b, c, d, x[8], 7, 0x698098d8u);
    ZN_MD5_F(d, a, b, c, x[9], 12, 0x8b44f7afu);
    ZN_MD5_F(c, d, a, b, x[10], 17, 0xffff5bb1u);
    ZN_MD5_F(b, c, d, a, x[11], 22, 0x895cd7beu);
    ZN_MD5_F(a, b, c, d, x[12], 7, 0x6b901122u);
    ZN_MD5_F(d, a, b, c, x[13], 12, 0xfd987193u);
    ZN_MD5_F(c, d, a, b, x[14], 17, 0xa679438eu);
    ZN_MD5_F(b, c, d, a, x[15], 22, 0x49b40821u);

    ZN_MD5_G(a, b, c, d, x[1], 5, 0xf61e2562u);
    ZN_MD5_G(d, a, b, c, x[6], 9, 0xc040b340u);
    ZN_MD5_G(c, d, a, b, x[11], 14, 0x265e5a51u);
    ZN_MD5_G(b, c, d, a, x[0], 20, 0xe9b6c7aau);
    ZN_MD5_G(a, b, c, d, x[5], 5, 0xd62f105du);
    ZN_MD5_G(d, a, b, c, x[10], 9, 0x02441453u);
    ZN_MD5_G(c, d, a, b, x[15], 14, 0xd8a1e681u);
    ZN_MD5_G(b, c, d, a, x[4], 20, 0xe7d3fbc8u);
    ZN_MD5_G(a, b, c, d, x[9], 5, 0x21e1cde6u);
    ZN_MD5_G(d, a, b, c, x[14], 9, 0xc33707d6u);
    ZN_MD5_G(c, d, a, b, x[3], 14, 0xf4d50d87u);
    ZN_MD5_G(b, c, d, a, x[8], 20, 0x455a14edu);
    ZN_MD5_G(a, b, c, d, x[13], 5, 0xa9e3e905u);
    ZN_MD5_G(d, a, b, c, x[2], 9, 0xfcefa3f8u);
    ZN_MD5_G(c, d, a, b, x[7], 14, 0x676f02d9u);
    ZN_MD5_G(b, c, d, a, x[12], 20, 0x8d2a4c8au);

    ZN_MD5_H(a, b, c, d, x[5], 4, 0xfffa3942u);
    ZN_MD5_H(d, a, b, c, x[8], 11, 0x8771f681u);
    ZN_MD5_H(c, d, a, b, x[11], 16, 0x6d9d6122u);
    ZN_MD5_H(b, c, d, a, x[14], 23, 0xfde5380cu);
    ZN_MD5_H(a, b, c, d, x[1], 4, 0xa4beea44u);
    ZN_MD5_H(d, a, b, c, x[4], 11, 0x4bdecfa9u);
    ZN_MD5_H(c, d, a, b, x[7], 16, 0xf6bb4b60u);
    ZN_MD5_H(b, c, d, a, x[10], 23, 0xbebfbc70u);
    ZN_MD5_H(a, b, c, d, x[13], 4, 0x289b7ec6u);
    ZN_MD5_H(d, a, b, c, x[0], 11, 0xeaa127fau);
    ZN_MD5_H(c, d, a, b, x[3], 16, 0xd4ef3085u);
    ZN_MD5_H(b, c, d, a, x[6], 23, 0x04881d05u);
    ZN_MD5_H(a, b, c, d, x[9], 4, 0xd9d4d039u);
    ZN_MD5_H(d, a, b, c, x[12], 11, 0xe6db99e5u);
    ZN_MD5_H(c, d, a, b, x[15], 16, 0x1fa27cf8u);
    ZN_MD5_H(b, c, d, a, x[2], 23, 0xc4ac5665u);

    ZN_MD5_I(a, b, c, d, x[0], 6, 0xf4292244u);
    ZN_MD5_I(d, a, b, c, x[7], 10, 0x432aff97u);
    ZN_MD5_I(c, d, a, b, x[14], 15, 0xab9423a7u);
    ZN_MD5_I(b, c, d, a, x[5], 21, 0xfc93a039u);
    ZN_MD5_I(a, b, c, d, x[12], 6, 0x655b59c3u);
    ZN_MD5_I(d, a, b, c, x[3], 10, 0x8f0ccc92u);
    ZN_MD5_I(c, d, a, b, x[10], 15, 0xffeff47du);
    ZN_MD5_I(b, c, d, a, x[1], 21, 0x85845dd1u);
    ZN_MD5_I(a, b, c, d, x[8], 6, 0x6fa87e4fu);
    ZN_MD5_I(d, a, b, c, x[15], 10, 0xfe2ce6e0u);
    ZN_MD5_I(c, d, a, b, x[6], 15, 0xa3014314u);
    ZN_MD5_I(b, c, d, a, x[13], 21, 0x4e0811a1u);
    ZN_MD5_I(a, b, c, d, x[4], 6, 0xf7537e82u);
    ZN_MD5_I(d, a, b, c, x[11], 10, 0xbd3af235u);
    ZN_MD5_I(c, d, a, b, x[2], 15, 0x2ad7d2bbu);
    ZN_MD5_I(b, c, d, a, x[9], 21, 0xeb86d391u);

    a += a0;
    b += b0;
    c += c0;
    d += d0;
    // The copy of the message block does not outlive its block.
    secureZero(x, sizeof x);
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

void update(State& ctx, const void* data, uint32_t length) noexcept {
  const auto* input = static_cast<const uint8_t*>(data);
  uint32_t index = (ctx.count[0] >> 3) & 0x3f;
  // The bit count is 64 bits wide, kept as two words, low word first.
  const uint32_t lowBits = length << 3;
  ctx.count[0] += lowBits;
  if (ctx.count[0] < lowBits) ++ctx.count[1];
  ctx.count[1] += length >> 29;

  uint32_t i = 0;
  const uint32_t partLen = 64 - index;
  if (length >= partLen) {
    if (index != 0) {
      std::memcpy(ctx.buffer + index, input, partLen);
      transform(ctx.state, ctx.buffer, 1);
      i = partLen;
      index = 0;
    }
    const uint32_t blocks = (length - i) / 64;
    transform(ctx.state, input + i, blocks);
    i += blocks * 64;
  }
  if (length > i) std::memcpy(ctx.buffer + index, input + i, length - i);
}

void final(uint8_t digest[16], State& ctx) noexcept {
  uint8_t bits[8];
  storeLe32(bits, ctx.count[0]);
  storeLe32(bits + 4, ctx.count[1]);
  // Pad to 56 mod 64 with a one bit and zeros, then append the bit count.
  static constexpr uint8_t kPadding[64] = {0x80};
  const uint32_t index = (ctx.count[0] >> 3) & 0x3f;
  const uint32_t padLen = index < 56 ? 56 - index : 120 - index;
  update(ctx, kPadding, padLen);
  update(ctx, bits, 8);
  for (int i = 0; i < 4; ++i) storeLe32(digest + 4 * i, ctx.state[i]);
  secureZero(&ctx, sizeof ctx);
}

}  // namespace md5

Md5Context::~Md5Context() = default;

void Md5Context::digestOfBlock(uint8_t digest[16], const void* data, uint32_t length) {
  md5::State ctx;
  md5::init(ctx);
  md5::update(ctx, data, length);
  md5::final(digest, ctx);
}

uint32_t Md5Context::digestOfFile(const char* gbkPath, uint8_t digest[16]) {
  // 16 KiB chunks through the unbuffered low-level calls into a buffer on the
  // stack: no heap, no stdio buffering, whatever the file size.
  constexpr uint32_t kChunk = 16384;
  md5::State ctx;
  md5::init(ctx);
  const int fd = platform::crtOpenRead(gbkPath);
  if (fd == -1) return 0;
  alignas(64) uint8_t chunk[kChunk];
  for (;;) {
    const int64_t n = platform::crtRead(fd, chunk, kChunk);
    if (n < 0) {
      platform::crtClose(fd);
      secureZero(&ctx, sizeof ctx);
      return 0;
    }
    if (n > 0) md5::update(ctx, chunk, static_cast<uint32_t>(n));
    // A short read (0 included) is the end of the file.
    if (n < kChunk) {
      platform::crtClose(fd);
      md5::final(digest, ctx);
      return 1;
    }
  }
}

uint32_t Md5Context::digestOfFile(const platform::File& file, uint8_t digest[16]) {
  // The same fixed buffer on the stack as above: memory stays flat whatever
  // the file size.
  constexpr uint32_t kChunk = 16384;
  md5::State ctx;
  md5::init(ctx);
  alignas(64) uint8_t chunk[kChunk];
  uint64_t offset = 0;
  for (;;) {
    uint32_t n = 0;
    if (!file.ReadAt(offset, chunk, kChunk, &n)) {
      secureZero(&ctx, sizeof ctx);
      return 0;
    }
    if (n > 0) md5::update(ctx, chunk, n);
    offset += n;
    // ReadAt fills the chunk unless the file ends first.
    if (n < kChunk) {
      md5::final(digest, ctx);
      return 1;
    }
  }
}

}  // namespace zebnet
