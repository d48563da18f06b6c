// The finished file's checks; see engine/file_checks.h.
#include "engine/file_checks.h"

#include <cstring>

#include "engine/figures.h"
#include "engine/job_spec.h"
#include "engine/job_status.h"
#include "engine/ordered_delivery.h"
#include "engine/target_file.h"
#include "resume/digest.h"

namespace zebnet::engine {

static_assert(static_cast<uint32_t>(DigestKind::kMd5) == ZN_DIGEST_MD5 &&
              static_cast<uint32_t>(DigestKind::kSha256) == ZN_DIGEST_SHA256 &&
              static_cast<uint32_t>(DigestKind::kSha512) == ZN_DIGEST_SHA512);

bool FileChecks::pass() {
  // Every byte of the file went to the sink before the file counts as
  // present; anything else is a fault of the engine's, never a success.
  if (p_.delivery.active() && p_.status.contentLength != 0 &&
      p_.delivery.delivered() != p_.status.contentLength) {
    return fail(ZN_ERR_READ_STATE, diag::Msg::kInvalidReadState);
  }
  if (p_.spec.verifyMd5 && !checkFileMd5()) return false;
  if (p_.spec.options.digestKind != ZN_DIGEST_NONE && !checkFileDigest()) return false;
  return true;
}

const RunningDigest::Result& FileChecks::finishedDigests() {
  return p_.digest.finished(p_.delivery, p_.target.handle(), p_.spec.verifyMd5,
                            p_.spec.digestKindAsked());
}

bool FileChecks::unreadable(bool taken) const {
  return (!p_.target.isOpen() && !p_.delivery.active()) || !taken;
}

bool FileChecks::fail(int32_t error, diag::Msg message) {
  p_.target.forgoKeeping();
  p_.status.fail(error, message);
  return false;
}

bool FileChecks::checkFileMd5() {
  p_.figures.beginMd5();
  const RunningDigest::Result& taken = finishedDigests();
  if (unreadable(taken.md5Ok)) return fail(ZN_ERR_MD5_READ, diag::Msg::kMd5ReadError);
  p_.figures.setMd5(taken.md5);
  if (p_.figures.md5Equals(p_.spec.expectedMd5)) return true;
  return fail(ZN_ERR_MD5_MISMATCH, diag::Msg::kMd5Mismatch);
}

bool FileChecks::checkFileDigest() {
  // Read back and failed the same way as MD5: a host tells the two checks
  // apart only by what it asked for.
  const auto kind = static_cast<DigestKind>(p_.spec.options.digestKind);
  const RunningDigest::Result& taken = finishedDigests();
  if (unreadable(taken.digestOk)) return fail(ZN_ERR_MD5_READ, diag::Msg::kMd5ReadError);
  if (std::memcmp(taken.digest, p_.spec.options.digest, digestLength(kind)) == 0) return true;
  return fail(ZN_ERR_MD5_MISMATCH, diag::Msg::kMd5Mismatch);
}

}  // namespace zebnet::engine
