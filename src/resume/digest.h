// File digests of a chosen kind: MD5 through our own implementation
// (resume/md5.h), SHA-256 and SHA-512 through OpenSSL's libcrypto.  Used to
// check a finished download against the digest a host names for it.
#pragma once

#include <cstdint>
#include <memory>

#include "resume/md5.h"

struct evp_md_ctx_st;

namespace zebnet {

namespace platform {
class File;
}  // namespace platform

// The values are those a run stores; 0 is left for "no digest".
enum class DigestKind : uint32_t { kMd5 = 1, kSha256 = 2, kSha512 = 3 };

// The longest digest of any kind (SHA-512).
inline constexpr uint32_t kMaxDigestLength = 64;

// The digest's length in bytes: 16, 32 or 64.
[[nodiscard]] constexpr uint32_t digestLength(DigestKind kind) noexcept {
  switch (kind) {
    case DigestKind::kMd5:
      return 16;
    case DigestKind::kSha256:
      return 32;
    case DigestKind::kSha512:
      return 64;
  }
  return 0;
}

// A streaming digest: created ready for input, fed any number of updates,
// closed by final.  A failure anywhere (libcrypto may fail to allocate or to
// set up its context) is kept and reported by final, so callers check once.
class Digest {
 public:
  explicit Digest(DigestKind kind) noexcept;
  ~Digest();
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;

  [[nodiscard]] DigestKind kind() const noexcept { return kind_; }
  [[nodiscard]] uint32_t length() const noexcept { return digestLength(kind_); }

  // Starts over, dropping any input so far.
  void init() noexcept;
  // Any length, 0 included.
  void update(const void* data, uint32_t length) noexcept;
  // Writes length() bytes to `digest` and returns true; on an earlier or a
  // final failure returns false and leaves `digest` untouched.  Either way
  // the digest must be started again with init() before further use.
  [[nodiscard]] bool final(uint8_t digest[kMaxDigestLength]) noexcept;

 private:
  struct EvpFree {
    void operator()(evp_md_ctx_st* ctx) const noexcept;
  };

  DigestKind kind_;
  bool failed_ = false;
  md5::State md5_{};
  std::unique_ptr<evp_md_ctx_st, EvpFree> evp_;
};

// The digest of the whole file that is already open, read from byte 0 to
// its end at explicit offsets through a fixed buffer (its position is left
// alone), so whoever holds the file, and its lock, keeps both throughout.
// True with length(kind) bytes written; false when the file could not be
// read or the digest failed (the output is then left untouched).
[[nodiscard]] bool digestOfFile(const platform::File& file, DigestKind kind,
                                uint8_t digest[kMaxDigestLength]) noexcept;

}  // namespace zebnet
