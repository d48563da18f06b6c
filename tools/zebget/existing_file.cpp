/*
 * Decides what to do about a target that already exists, without writing to it. checkExisting
 * tries the cheap answers first, --no-clobber and the record of an unfinished download, and then
 * compares sizes. The server's size comes from the request or from probeLength, which runs a
 * cut-down job into a throwaway file. Length 0 means "not learned" throughout.
 */
#include "existing_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "part_file.h"
#include "record_check.h"
#include "report.h"
#include "zebnet.h"

namespace zebnet::zebget {
namespace {

// A failed stat gives 0, the same as an empty file; the comparison in checkExisting never accepts
// 0 as complete.
[[nodiscard]] uint64_t lengthOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// A fresh, empty file next to `output` for the probe job, made here so that
// no existing file is ever handed to it; "" when none could be made.
[[nodiscard]] std::string makeProbeFile(const std::string& output) {
  // The process id separates processes and the atomic counter separates calls within one, so a
  // clash can only come from a file left behind; each retry takes the next number.
  static std::atomic<unsigned> counter{0};
  const std::string folder = folderOfPath(output);
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string path = folder + "/.zebget-probe-" + std::to_string(::getpid()) + "-" +
                             std::to_string(counter.fetch_add(1));
    // O_EXCL makes open fail if the name exists, even as a symbolic link, so no other file is
    // opened.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    // Only a taken name is worth another attempt; an error such as a missing folder or no
    // permission would just repeat.
    if (errno != EEXIST) return {};
  }
  return {};
}

[[nodiscard]] std::string bytes(uint64_t n) { return std::to_string(n) + " bytes"; }

}  // namespace

uint64_t probeLength(const JobRequest& request, SignalCatcher& signals, JobOutcome& failure) {
  JobRequest probe = request;
  probe.output = makeProbeFile(request.output);
  if (probe.output.empty()) {
    failure = JobOutcome{};
    failure.message = "no file for the look at the server's length could be made";
    return 0;
  }
  // The copy drops all that ties it to the real download: the part file, resuming, the digests and
  // the expected length. A job stopped at its first answer has no whole file to verify.
  probe.partPath.clear();
  probe.whileHeld = nullptr;
  probe.resume = false;
  probe.connections = 1;
  probe.md5.reset();
  probe.checksum.reset();
  probe.length = 0;
  probe.stopAtFirstAnswer = true;
  JobOutcome outcome = runJob(probe, signals, JobView{});
  ::unlink(probe.output.c_str());
  // Cancelled counts as answered because the probe stops itself that way; the signal test then
  // excludes a stop by the user.
  const bool answered = outcome.error == ZN_OK || outcome.error == ZN_ERR_CANCELLED;
  if (answered && outcome.signal == 0 && outcome.contentLength > 0) return outcome.contentLength;
  failure = std::move(outcome);
  return 0;
}

ExistingCheck checkExisting(const JobRequest& request, bool noClobber, SignalCatcher& signals) {
  ExistingCheck check;
  check.fileLength = lengthOf(request.output);
  const std::string& name = request.output;
  if (noClobber) {
    check.verdict = ExistingVerdict::kSkipped;
    check.lines.push_back(name + " exists; skipped (--no-clobber)");
    return check;
  }
  // An unfinished download of another --tag may have the full length already.
  if (fileHasAnyRecord(name)) {
    // The verdict keeps its default, kRefused. Equal sizes would prove nothing for such a file, so
    // this comes before the comparison.
    check.exitCode = exitCodeOf(FailureKind::kUsage);
    check.lines.push_back(name + " exists; use --force to replace it (it is an unfinished " +
                          "download of another --tag)");
    return check;
  }
  JobOutcome failure;
  check.serverLength =
      request.length != 0 ? request.length : probeLength(request, signals, failure);
  // A known length is required: without the first test, an empty file and an unlearned length
  // would match as 0 == 0.
  if (check.serverLength != 0 && check.serverLength == check.fileLength) {
    check.verdict = ExistingVerdict::kComplete;
    check.lines.push_back(name + " is already complete (" + bytes(check.fileLength) +
                          "); nothing to fetch");
    return check;
  }
  check.verdict = ExistingVerdict::kRefused;
  // An interrupted probe says nothing about the file, so it gets the signal's status, such as 130
  // for SIGINT, instead of the usage error.
  if (failure.signal != 0) {
    check.exitCode = kExitSignalBase + failure.signal;
    check.lines.push_back("interrupted while asking for the length of " + name);
    return check;
  }
  check.exitCode = exitCodeOf(FailureKind::kUsage);
  std::string line = name + " exists; use --force to replace it, or --no-clobber to skip it (";
  if (check.serverLength != 0) {
    line += "it has " + bytes(check.fileLength) + ", the server's file " +
            bytes(check.serverLength) + ")";
    check.lines.push_back(line);
    return check;
  }
  line += "the server's length could not be learned to compare it with)";
  check.lines.push_back(line);
  // Why the server could not say, when it failed.
  if (failure.started && failure.error != ZN_OK && failure.error != ZN_ERR_CANCELLED) {
    // The probe's own failure replaces the usage status, so the exit code tells why the length is
    // missing.
    check.exitCode = exitCodeFor(failure);
    for (const auto& why : failureLines(failure.error, failure.message, failureContext(request))) {
      check.lines.push_back(why);
    }
  }
  return check;
}

}  // namespace zebnet::zebget
