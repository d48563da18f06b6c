// Shared pieces of the reliability tests: a job run through the public C
// interface, and the checks every outcome is held to (a finished file is
// exactly the served one; a failed job leaves nothing or a resumable file
// whose record and kept bytes are right).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "zebnet.h"

namespace zebnet::faults {

struct JobSpec {
  std::string path;
  std::string urls;
  uint32_t connections = 5;
  uint32_t retryLimit = 0;  // 0: the default
  uint32_t resume = 1;
  std::string tag;
  const uint8_t* md5 = nullptr;  // non-null: verify the finished file against it
  uint64_t expectedLength = 0;
  uint64_t cancelAfterBytes = 0;       // non-zero: HttpCancel once this much has arrived
  const ZnOptions* options = nullptr;  // non-null: a size-96 block carrying them
  uint32_t flags = 0;                  // ZN_FLAG_*: at least a size-88 block
};

struct JobResult {
  int32_t error = 0;
  std::string message;
  uint64_t resumedLength = 0;  // HttpGetResumedLength after the job
  bool hung = false;           // still running at the deadline: cancelled then
};

// A job that runs longer than this has hung (the scenarios are sized to take
// seconds); it is cancelled so the run goes on, and reported.
inline constexpr int kJobDeadlineSeconds = 120;

// Creates an object, starts the job (size-80 block, 88 with flags, 96 with options), waits for it,
// collects the outcome and deletes the object.
[[nodiscard]] JobResult runJob(const JobSpec& spec);
// The same on an existing object.
[[nodiscard]] JobResult runJobOn(DownloadHandle handle, const JobSpec& spec);
// The block for a spec; the spec must outlive it.
[[nodiscard]] DownParamEx blockFor(const JobSpec& spec);

// The file at `path` holds exactly the generated content of `seed`.
[[nodiscard]] ::testing::AssertionResult sameAsServed(const std::string& path, uint32_t seed,
                                                      uint64_t size);

enum class Leftover {
  kAbsent,     // no file at the path
  kResumable,  // a record the next job with this tag accepts, and the bytes it keeps are right
  kInvalid,    // anything else: a job would lose or mistrust data
};

struct LeftoverCheck {
  Leftover kind = Leftover::kInvalid;
  uint64_t keptBytes = 0;  // for kResumable: what the record says is present
  std::string why;         // for kInvalid
};

// What a failed job left at `path`. The record is read with the library's own
// reader; the bytes it claims are compared with the served content.
[[nodiscard]] LeftoverCheck inspectLeftover(const std::string& path, const std::string& tag,
                                            uint32_t seed, uint64_t size);

// The rule every job's end is held to: success only with the exact file;
// otherwise nothing, or a record the next job with this tag can trust.
void expectCleanEnd(const JobResult& r, const JobSpec& spec, uint32_t seed, uint64_t size);

// Open descriptors and threads of this process.
[[nodiscard]] int openDescriptors();
[[nodiscard]] int threadCount();

// A scratch folder removed with everything in it at the end of its scope.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& name);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  [[nodiscard]] std::string file(const std::string& name) const { return dir_ + "/" + name; }
  [[nodiscard]] const std::string& path() const { return dir_; }

 private:
  std::string dir_;
};

// Environment number with a default (tests sized by the caller).
[[nodiscard]] uint64_t envNumber(const char* name, uint64_t fallback);

// Whether the build runs under a sanitizer: the heavy tests run a smaller set.
[[nodiscard]] constexpr bool underSanitizer() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

}  // namespace zebnet::faults
