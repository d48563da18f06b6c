/*
 * Settles a planned download before its job, either ending it there or clearing the way. beforeJob
 * sends an existing target to judged, which turns the verdict of checkExisting into printed lines,
 * an optional JSON object and an Ending; other targets go to readyPartFile. An empty optional
 * tells the caller to run the job.
 */
#include "before_job.h"

#include "existing_file.h"
#include "exit_codes.h"
#include "json_output.h"
#include "part_file.h"

namespace zebnet::zebget {
namespace {

[[nodiscard]] std::string_view resultOf(ExistingVerdict verdict) {
  switch (verdict) {
    case ExistingVerdict::kComplete:
      return "already_complete";
    case ExistingVerdict::kSkipped:
      return "skipped";
    case ExistingVerdict::kRefused:
      return "failed";
  }
  return "failed";
}

// The order of the tests matters: 0 is no error, a code above the signal base, such as 128 + 2 =
// 130 for SIGINT, is an interruption, and only what remains is looked up by name.
[[nodiscard]] std::string_view kindOf(int exitCode) {
  if (exitCode == 0) return "none";
  if (exitCode > kExitSignalBase) return "interrupted";
  return exitCodeName(exitCode);
}

[[nodiscard]] Ending judged(const PlannedDownload& d, const Options& options,
                            SignalCatcher& signals, const Say& say, const Say& json) {
  const ExistingCheck check = checkExisting(d.request, options.noClobber, signals);
  const bool failed = check.verdict == ExistingVerdict::kRefused;
  // --quiet hides the lines for a complete or skipped file, but a refusal is still printed.
  if (failed || !options.quiet) {
    for (const auto& line : check.lines) say("zebget: " + line);
  }
  if (options.json) {
    BriefOutcome brief;
    brief.exitCode = check.exitCode;
    brief.lines = check.lines;
    brief.result = resultOf(check.verdict);
    brief.errorKind = kindOf(check.exitCode);
    // The length is filled in only here, where the file's size has been matched with the server's.
    if (check.verdict == ExistingVerdict::kComplete) brief.length = check.fileLength;
    json(briefJson(&d.request, brief));
  }
  switch (check.verdict) {
    case ExistingVerdict::kComplete:
      return {Disposition::kComplete, 0};
    case ExistingVerdict::kSkipped:
      return {Disposition::kSkipped, 0};
    case ExistingVerdict::kRefused:
      break;
  }
  return {Disposition::kFailed, check.exitCode};
}

}  // namespace

Ending endingOf(int code) { return {code == 0 ? Disposition::kSaved : Disposition::kFailed, code}; }

std::optional<Ending> beforeJob(const PlannedDownload& d, JobRequest& request,
                                const Options& options, SignalCatcher& signals, const Say& say,
                                const Say& json) {
  if (d.judgeExisting) return judged(d, options, signals, say, json);
  std::string failure;
  const int ready = readyPartFile(request, options.force, d.continueEarlier, options.quiet,
                                  [&](const std::string& line) {
                                    // A later line replaces an earlier one, so the JSON object
                                    // carries the last line said.
                                    failure = line;
                                    say(line);
                                  });
  if (ready == 0) return std::nullopt;
  if (options.json) {
    BriefOutcome brief;
    brief.result = "failed";
    brief.exitCode = ready;
    brief.errorKind = kindOf(ready);
    // The prefix is 8 characters long; JSON lines go without it, like those of checkExisting.
    if (failure.starts_with("zebget: ")) failure.erase(0, 8);
    brief.lines.push_back(failure);
    json(briefJson(&d.request, brief));
  }
  return Ending{Disposition::kFailed, ready};
}

}  // namespace zebnet::zebget
