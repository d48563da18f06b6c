// Downloads go into NAME.part, never into NAME itself, so a file under its
// final name is always a finished one:
//   - before the job, --force removes NAME.part, and a NAME that an earlier
//     zebget left unfinished (it ends with a resume record) becomes NAME.part;
//   - the library always keeps a resume record, so an interrupted or killed
//     run leaves NAME.part for the same command to continue;
//   - once the library reports success, while it still holds the file (its
//     data already synced), NAME.part is renamed to NAME without replacing a
//     NAME that appeared meanwhile (with --force replacing it), and the
//     folder is synced, so the name survives a power cut with the data.
#pragma once

#include <functional>
#include <string>

#include "file_ops.h"
#include "job.h"
#include "options.h"

namespace zebnet::zebget {

inline constexpr std::string_view kPartSuffix = ".part";

[[nodiscard]] std::string partPathOf(const std::string& output);

// The folder a path's entry lives in ("." for a bare name).
[[nodiscard]] std::string folderOfPath(const std::string& path);

// Before the job. Returns the error line ("" when the job may start) and
// sets `note` to a line worth showing ("" for none).
[[nodiscard]] std::string preparePartFile(FileOps& ops, const std::string& output, bool force,
                                          bool continueEarlier, std::string& note);

// On success, while the library holds the file: NAME.part -> NAME, then the
// folder's sync. Returns the error line, "" when NAME is durably in place.
[[nodiscard]] std::string finishPartFile(FileOps& ops, const std::string& part,
                                         const std::string& output, bool replace);

// The line after an interrupted job.
[[nodiscard]] std::string interruptedLine(const JobRequest& request, const JobOutcome& outcome);

// After a failed job: the line that says NAME.part is kept to be continued,
// or "" when it is not.
[[nodiscard]] std::string keptPartLine(const JobRequest& request);

// Makes a request one of this scheme: resume on, into NAME.part, renamed to
// NAME (over it with `replace`) once the library reports success.
void usePartFile(JobRequest& request, bool replace);

// preparePartFile on the real file system, just before the job; `say` shows a
// line. Returns 0, or the exit status when the job cannot start.
[[nodiscard]] int readyPartFile(const JobRequest& request, bool force, bool continueEarlier,
                                bool quiet, const std::function<void(const std::string&)>& say);

}  // namespace zebnet::zebget
