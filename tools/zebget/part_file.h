// Downloads go into NAME.part, never into NAME itself, so a file under its
// final name is always a finished one:
//   - before the job, a NAME that an earlier zebget left unfinished (it ends
//     with a resume record) becomes NAME.part; then NAME.part is judged as
//     it stands (own_file.h) and held open (held_file.h):
//       absent: created exclusively, with the usual mode;
//       held by another run (its lock): refused, with or without --force,
//         "another download is using NAME.part" and the local-file status;
//       zebget's own: continued when it ends with a resume record for the
//         tag; else, and always with --force, removed (under the lock, while
//         the name still names it) and created afresh, never emptied in place;
//       a regular file that is not zebget's own (a second name, another
//         user's, writable by others): left as it is; the download goes into
//         a fresh NAME.part.N created exclusively, said on a line;
//       a symbolic link, folder, FIFO or other non-file: refused;
//   - the library always keeps a resume record, so an interrupted or killed
//     run leaves NAME.part for the same command to continue; a file zebget
//     created that kept no record is removed after a failed job;
//   - once the library reports success, while it still holds the file (its
//     data already synced), the held file gets the name NAME without
//     replacing a NAME that appeared meanwhile (with --force replacing it),
//     and the folder is synced, so the name survives a power cut with the
//     data.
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
// The rename by path, for a file system that cannot link the held file.
[[nodiscard]] std::string finishPartFile(FileOps& ops, const std::string& part,
                                         const std::string& output, bool replace);

// The line for a NAME that appeared during the download; `kept` holds it.
[[nodiscard]] std::string nameTakenLine(const std::string& output, const std::string& kept);

// Syncs the folder of `output` after a new name in it: "" or the line.
[[nodiscard]] std::string syncFolderLine(FileOps& ops, const std::string& output);

// The line after an interrupted job.
[[nodiscard]] std::string interruptedLine(const JobRequest& request, const JobOutcome& outcome);

// After a failed job: the line that says NAME.part is kept to be continued,
// or "" when it is not.
[[nodiscard]] std::string keptPartLine(const JobRequest& request);

// Makes a request one of this scheme: resume on, into NAME.part, renamed to
// NAME (over it with `replace`) once the library reports success.
void usePartFile(JobRequest& request, bool replace);

// Just before the job, on the real file system: preparePartFile, then the
// file the download goes into judged, held and put into `request` (its
// partPath and the steps at the job's start, success and end); `say` shows a
// line. Returns 0, or the exit status when the job cannot start.
class HeldFile;
// After the library's success, while it still holds the file: the server's
// date and the URL on the held file as asked, then its final name, the
// server's (-J, made a plain name in the output's folder) or the output.
// "" or the line saying where the download is.
[[nodiscard]] std::string placeFinishedFile(HeldFile& file, const JobRequest& request, bool force,
                                            const ZnJobFacts& facts, FinishReport& report);

[[nodiscard]] int readyPartFile(JobRequest& request, bool force, bool continueEarlier, bool quiet,
                                const std::function<void(const std::string&)>& say);

}  // namespace zebnet::zebget
