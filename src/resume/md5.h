// MD5 digests (RFC 1321) of a memory block and of a file.  Used to check a
// finished download against the host's digest and to protect the segment
// table of the resume record.
//
// Md5Context keeps no state between calls: every digest runs a working state
// of its own from init to final, so one instance serves any number of calls
// and callers simply create one on the stack.
#pragma once

#include <cstdint>

namespace zebnet {

namespace platform {
class File;
}  // namespace platform

namespace md5 {

// The RFC 1321 working state: the chaining words A..D, the message length
// in bits (low word first) and the input not yet compressed.
struct State {
  uint32_t state[4];
  uint32_t count[2];
  uint8_t buffer[64];
};
static_assert(sizeof(State) == 88);

void init(State& ctx) noexcept;
// Any length, 0 included.
void update(State& ctx, const void* data, uint32_t length) noexcept;
// Writes the 16-byte digest (A..D little-endian) and zeroes the state.
void final(uint8_t digest[16], State& ctx) noexcept;
// Compresses `blocks` consecutive 64-byte blocks into `state`.
void transform(uint32_t state[4], const uint8_t* data, uint64_t blocks) noexcept;

}  // namespace md5

class Md5Context {
 public:
  Md5Context() = default;
  virtual ~Md5Context();
  Md5Context(const Md5Context&) = delete;
  Md5Context& operator=(const Md5Context&) = delete;

  // The digest of `length` bytes at `data`.
  void digestOfBlock(uint8_t digest[16], const void* data, uint32_t length);
  // The digest of the whole file at a GBK path: 1 with the digest written,
  // 0 when the file could not be opened or read (the digest is then left
  // untouched, never partly written).
  [[nodiscard]] uint32_t digestOfFile(const char* gbkPath, uint8_t digest[16]);
  // The same for a file that is already open, read from byte 0 to its end
  // at explicit offsets (its position is left alone), so whoever holds the
  // file, and its lock, keeps both throughout.
  [[nodiscard]] uint32_t digestOfFile(const platform::File& file, uint8_t digest[16]);
};

}  // namespace zebnet
