// MD5 runs on our own implementation, whose behaviour the MD5 check and the
// resume record's table rely on; the SHA-2 kinds go through libcrypto's EVP
// interface, whose context is allocated per digest and freed by its owner.
#include "resume/digest.h"

#include <openssl/evp.h>

#include <cstring>

#include "platform/file.h"

namespace zebnet {

namespace {

[[nodiscard]] const EVP_MD* evpMethod(DigestKind kind) noexcept {
  switch (kind) {
    case DigestKind::kSha256:
      return EVP_sha256();
    case DigestKind::kSha512:
      return EVP_sha512();
    case DigestKind::kMd5:
      break;
  }
  return nullptr;
}

}  // namespace

void Digest::EvpFree::operator()(evp_md_ctx_st* ctx) const noexcept { EVP_MD_CTX_free(ctx); }

Digest::Digest(DigestKind kind) noexcept : kind_(kind) { init(); }

Digest::~Digest() = default;

void Digest::init() noexcept {
  failed_ = false;
  if (kind_ == DigestKind::kMd5) {
    md5::init(md5_);
    return;
  }
  const EVP_MD* method = evpMethod(kind_);
  if (!evp_) evp_.reset(EVP_MD_CTX_new());
  failed_ = method == nullptr || !evp_ || EVP_DigestInit_ex(evp_.get(), method, nullptr) != 1;
}

void Digest::update(const void* data, uint32_t length) noexcept {
  if (failed_) return;
  if (kind_ == DigestKind::kMd5) {
    md5::update(md5_, data, length);
    return;
  }
  if (length != 0 && EVP_DigestUpdate(evp_.get(), data, length) != 1) failed_ = true;
}

bool Digest::final(uint8_t digest[kMaxDigestLength]) noexcept {
  if (failed_) return false;
  if (kind_ == DigestKind::kMd5) {
    md5::final(digest, md5_);
    return true;
  }
  // Through a buffer of our own: a failing final must not leave part of a
  // digest in the caller's.
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  failed_ = true;  // a context that has been finalised needs init() again
  if (EVP_DigestFinal_ex(evp_.get(), out, &n) != 1 || n != length()) return false;
  std::memcpy(digest, out, n);
  return true;
}

bool digestOfFile(const platform::File& file, DigestKind kind,
                  uint8_t digest[kMaxDigestLength]) noexcept {
  // The same 16 KiB buffer on the stack as the MD5 of a file: memory stays
  // flat whatever the file size.
  constexpr uint32_t kChunk = 16384;
  Digest d(kind);
  alignas(64) uint8_t chunk[kChunk];
  uint64_t offset = 0;
  for (;;) {
    uint32_t n = 0;
    if (!file.ReadAt(offset, chunk, kChunk, &n)) return false;
    d.update(chunk, n);
    offset += n;
    // ReadAt fills the chunk unless the file ends first.
    if (n < kChunk) return d.final(digest);
  }
}

}  // namespace zebnet
