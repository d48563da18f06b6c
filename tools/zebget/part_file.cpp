#include "part_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "exit_codes.h"
#include "resume_probe.h"
#include "run.h"
#include "summary.h"
#include "text.h"

namespace zebnet::zebget {
namespace {

// The files could not be set up or put in place: a local file failure.
constexpr int kExitPartFileFailed = exitCodeOf(FailureKind::kLocalFile);

[[nodiscard]] std::string errorText(int error) { return std::strerror(error); }

[[nodiscard]] bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

[[nodiscard]] std::string storedTag(const std::string& tag) {
  return utf8ToGbk(tag).value_or(std::string());
}

// Why the library could keep no record, from what the job showed.
[[nodiscard]] std::string noRecordReason(const JobOutcome& outcome) {
  if (outcome.contentLength > 0 && outcome.contentLength < kRecordMinFileBytes) {
    return "a file under 8192 bytes keeps no resume record";
  }
  const SplitMessage split = splitMessage(outcome.message);
  if (split.summary && split.summary->singleStream != 0) {
    return "the server sent it as a single stream (no byte ranges), which keeps no resume record";
  }
  return "too little had arrived to keep a resume record";
}

}  // namespace

std::string partPathOf(const std::string& output) { return output + std::string(kPartSuffix); }

std::string folderOfPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string preparePartFile(FileOps& ops, const std::string& output, bool force,
                            bool continueEarlier, std::string& note) {
  note.clear();
  const std::string part = partPathOf(output);
  if (force) {
    // Downloaded afresh; the old NAME stays until the new one replaces it.
    if (const int error = ops.removeFile(part); error != 0) {
      return "could not remove " + part + " for --force: " + errorText(error);
    }
    return {};
  }
  if (continueEarlier) {
    if (const int error = ops.renameNoReplace(output, part); error != 0) {
      return "could not rename " + output + " to " + part + " to continue it: " + errorText(error);
    }
    note = output + " is an unfinished download of an earlier zebget; continuing it as " + part;
  }
  return {};
}

std::string finishPartFile(FileOps& ops, const std::string& part, const std::string& output,
                           bool replace) {
  const int renameError =
      replace ? ops.renameReplace(part, output) : ops.renameNoReplace(part, output);
  if (renameError == EEXIST) {
    return output +
           " appeared during the download and is left as it is; the complete download "
           "is kept as " +
           part + " (use --force to replace " + output + ")";
  }
  if (renameError != 0) {
    return "could not rename " + part + " to " + output + ": " + errorText(renameError) +
           "; the complete download is kept as " + part;
  }
  // EINVAL: the file system has no sync for a folder, so nothing is pending.
  if (const int syncError = ops.syncFolder(folderOfPath(output));
      syncError != 0 && syncError != EINVAL) {
    return output + " is complete, but its folder could not be synced (" + errorText(syncError) +
           "): a power cut now could lose its name";
  }
  return {};
}

std::string interruptedLine(const JobRequest& request, const JobOutcome& outcome) {
  if (request.toStdout) {
    return "zebget: interrupted after " + std::to_string(outcome.deliveredLength) +
           " bytes written to standard output";
  }
  if (request.partPath.empty()) return "zebget: interrupted; the partial file was removed";
  if (fileHasRecord(request.partPath, storedTag(request.tag))) {
    return "zebget: interrupted; " + request.partPath +
           " is kept with a resume record: run the same command to resume";
  }
  return "zebget: interrupted; the download cannot be continued: " + noRecordReason(outcome) +
         (exists(request.partPath) ? "; " + request.partPath + " will be started over"
                                   : std::string("; nothing was kept"));
}

std::string keptPartLine(const JobRequest& request) {
  if (request.partPath.empty() || !fileHasRecord(request.partPath, storedTag(request.tag))) {
    return {};
  }
  return "zebget: " + request.partPath +
         " is kept with a resume record: run the same command to continue";
}

void usePartFile(JobRequest& request, bool replace) {
  // Always: whatever stops the job, what it fetched stays to be continued.
  request.resume = true;
  request.partPath = partPathOf(request.output);
  request.whileHeld = [part = request.partPath, output = request.output, replace] {
    return finishPartFile(systemFileOps(), part, output, replace);
  };
}

int readyPartFile(const JobRequest& request, bool force, bool continueEarlier, bool quiet,
                  const std::function<void(const std::string&)>& say) {
  std::string note;
  const std::string why =
      preparePartFile(systemFileOps(), request.output, force, continueEarlier, note);
  if (!why.empty()) {
    say("zebget: " + why);
    return kExitPartFileFailed;
  }
  if (!note.empty() && !quiet) say("zebget: " + note);
  return 0;
}

}  // namespace zebnet::zebget
