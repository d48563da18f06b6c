// The checks a finished file passes before the job counts as a success:
// every byte went to the host's sink (for a sink job), and the file matches
// the MD5 and the digest of the other kind the host asked for.
//
// The digests were taken while the file arrived (engine/running_digest.h);
// only the rest is read now, back through the job's own handle, so the
// file's lock is never let go between the last write and the end.  A failed
// check sets the job's failure and gives up keeping the file: a file that is
// not the one asked for is never left for a resume.
#pragma once

#include <cstdint>

#include "diag/messages.h"
#include "engine/running_digest.h"

namespace zebnet::engine {

struct JobSpec;
class JobStatus;
class Figures;
class TargetFile;
class OrderedDelivery;

class FileChecks {
 public:
  // The run's parts the checks read, and the ones a failure or the MD5
  // found is written to.
  struct Parts {
    const JobSpec& spec;
    JobStatus& status;
    Figures& figures;
    RunningDigest& digest;
    TargetFile& target;
    OrderedDelivery& delivery;
  };

  explicit FileChecks(Parts parts) noexcept : p_(parts) {}
  FileChecks(const FileChecks&) = delete;
  FileChecks& operator=(const FileChecks&) = delete;

  // Whether the whole file passes every check the job asks for; false with
  // the job's failure set.
  [[nodiscard]] bool pass();
  // The finished file against the host's MD5 and against the digest of the
  // named kind; false with the job's failure set.
  [[nodiscard]] bool checkFileMd5();
  [[nodiscard]] bool checkFileDigest();
  // The digests of the finished file, taken once per completion.
  [[nodiscard]] const RunningDigest::Result& finishedDigests();

 private:
  // The file (or the sink) could not be read back: a failed read must never
  // hand out an earlier job's digest.
  [[nodiscard]] bool unreadable(bool taken) const;
  // Fails the job with `error` and gives up keeping the file; false.
  bool fail(int32_t error, diag::Msg message);

  Parts p_;
};

}  // namespace zebnet::engine
