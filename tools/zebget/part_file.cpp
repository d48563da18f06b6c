#include "part_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "exit_codes.h"
#include "held_file.h"
#include "own_file.h"
#include "record_check.h"
#include "run.h"
#include "server_name.h"
#include "summary.h"
#include "text.h"
#include "url.h"

namespace zebnet::zebget {
namespace {

// The files could not be set up or put in place: a local file failure.
constexpr int kExitPartFileFailed = exitCodeOf(FailureKind::kLocalFile);

[[nodiscard]] std::string errorText(int error) { return std::strerror(error); }

// lstat() looks at the entry itself, so a symbolic link counts as present even when its target is
// gone.
[[nodiscard]] bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Gives the tag in GBK, the form in which fileHasRecord() is asked for it; a tag that cannot be
// converted is looked up as an empty one.
[[nodiscard]] std::string storedTag(const std::string& tag) {
  return utf8ToGbk(tag).value_or(std::string());
}

// Why the library could keep no record, from what the job showed.
[[nodiscard]] std::string noRecordReason(const JobOutcome& outcome) {
  // A contentLength of 0 gives no size to judge by and falls through. The text spells out 8192
  // while the test uses kRecordMinFileBytes, so the two have to change together.
  if (outcome.contentLength > 0 && outcome.contentLength < kRecordMinFileBytes) {
    return "a file under 8192 bytes keeps no resume record";
  }
  const SplitMessage split = splitMessage(outcome.message);
  if (split.summary && split.summary->singleStream != 0) {
    return "the server sent it as a single stream (no byte ranges), which keeps no resume record";
  }
  return "too little had arrived to keep a resume record";
}

// NAME.part held open for the job, or why not.
struct HeldPart {
  std::unique_ptr<HeldFile> file;
  std::string line;  // without a file: why not; with one: a line worth showing, or ""
};

// A name that is given to another file under each look is not fought over.
constexpr int kMaxLooks = 3;

[[nodiscard]] HeldPart refused(std::string line) { return {nullptr, std::move(line)}; }

[[nodiscard]] std::string inUseLine(const std::string& part) {
  return "another download is using " + part;
}

// The regular file a check saw, opened for reading without following a
// link (and without blocking, should a FIFO have taken its place), judged
// again as opened; a negative errno (ESTALE: another file now) on failure.
[[nodiscard]] UniqueFd openJudged(const std::string& path, const FileCheck& seen,
                                  FileCheck& opened) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return UniqueFd(-errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return UniqueFd(-errno);
  opened = judgeFile(st, ::geteuid(), processUmask());
  if (opened.standing == Standing::kNotAFile || !sameFile(fd.get(), seen)) {
    return UniqueFd(-ESTALE);
  }
  return fd;
}

// zebget's own NAME.part that is started over (--force, or no record to
// continue): removed under the lock a running download would hold, and only
// while the name still names it; the download goes into a new file, so an
// inode someone else may still have open is never emptied.
[[nodiscard]] std::string removeToStartOver(const UniqueFd& fd, const std::string& output,
                                            const FileCheck& seen) {
  const std::string part = partPathOf(output);
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return inUseLine(part);
  const FileCheck now = checkFile(part);
  if (now.device != seen.device || now.inode != seen.inode) return {};
  std::string note;
  return preparePartFile(systemFileOps(), output, /*force=*/true, /*continueEarlier=*/false, note);
}

// The decision for NAME.part as it stands (part_file.h, before the job).
[[nodiscard]] HeldPart holdPartFile(const std::string& output, bool force, const std::string& tag) {
  const std::string part = partPathOf(output);
  std::string startedOver;  // the line for a part without a record, once removed
  for (int look = 0; look < kMaxLooks; ++look) {
    const FileCheck seen = checkFile(part);
    if (seen.standing == Standing::kNotAFile) {
      if (seen.error != 0) return refused("cannot examine " + part + ": " + errorText(seen.error));
      return refused(part + " " + seen.why +
                     "; zebget writes only into files of its own: remove it");
    }
    if (seen.standing == Standing::kAbsent) {
      UniqueFd fd(createExclusive(part));
      if (fd.get() == -EEXIST) continue;  // taken meanwhile: judged again
      if (fd.get() < 0) return refused("could not create " + part + ": " + errorText(-fd.get()));
      return {std::make_unique<HeldFile>(std::move(fd), part, true), startedOver};
    }
    FileCheck opened;
    UniqueFd fd = openJudged(part, seen, opened);
    if (fd.get() == -ELOOP || fd.get() == -ENOENT || fd.get() == -ESTALE) continue;
    if (fd.get() < 0) return refused("could not open " + part + ": " + errorText(-fd.get()));
    if (lockedByAnother(fd.get())) return refused(inUseLine(part));
    if (opened.standing == Standing::kNotOwn) {
      std::string fresh;
      UniqueFd freshFd(createFreshSibling(part, fresh));
      if (freshFd.get() < 0) {
        return refused(part + " " + opened.why + " and a fresh file beside it could not be " +
                       "created: " + errorText(-freshFd.get()));
      }
      return {std::make_unique<HeldFile>(std::move(freshFd), fresh, true),
              part + " " + opened.why +
                  ", so zebget does not write into it; it is left as it is and the download "
                  "goes into " +
                  fresh};
    }
    if (!force && descriptorHasRecord(fd.get(), tag)) {
      return {std::make_unique<HeldFile>(std::move(fd), part, false), {}};
    }
    struct stat st {};
    if (!force && ::fstat(fd.get(), &st) == 0 && st.st_size > 0) {
      startedOver = part +
                    " has no usable resume record (finished, or another --tag); starting from the "
                    "beginning";
    }
    if (std::string why = removeToStartOver(fd, output, seen); !why.empty()) return refused(why);
  }
  return refused(part + " kept changing while zebget looked at it; nothing was written");
}

// The same command continues NAME.part only; a fresh NAME.part.N (taken
// because NAME.part was not zebget's own) must get that name first.
[[nodiscard]] std::string howToContinue(const JobRequest& request, const std::string& verb) {
  const std::string part = partPathOf(request.output);
  if (request.partPath == part) return "run the same command to " + verb;
  return "to " + verb + ", move " + part + " out of the way, rename " + request.partPath + " to " +
         part + " and run the same command";
}

}  // namespace

std::string partPathOf(const std::string& output) { return output + std::string(kPartSuffix); }

// "dir/a.iso" gives "dir" and "/a.iso" gives "/"; without the test for slash 0 the latter would
// give an empty path.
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
  // This branch returns, so with both flags set `force` wins and NAME is not renamed.
  if (force) {
    // Downloaded afresh; the old NAME stays until the new one replaces it.
    if (const int error = ops.removeFile(part); error != 0) {
      return "could not remove " + part + " for --force: " + errorText(error);
    }
    return {};
  }
  if (continueEarlier) {
    // A NAME.part that already exists makes this an error instead of being overwritten.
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
  if (renameError == EEXIST) return nameTakenLine(output, part);
  if (renameError != 0) {
    return "could not rename " + part + " to " + output + ": " + errorText(renameError) +
           "; the complete download is kept as " + part;
  }
  return syncFolderLine(ops, output);
}

std::string nameTakenLine(const std::string& output, const std::string& kept) {
  return output +
         " appeared during the download and is left as it is; the complete download "
         "is kept as " +
         kept + " (use --force to replace " + output + ")";
}

std::string syncFolderLine(FileOps& ops, const std::string& output) {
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
           " is kept with a resume record: " + howToContinue(request, "resume");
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
         " is kept with a resume record: " + howToContinue(request, "continue");
}

void usePartFile(JobRequest& request, bool replace) {
  // Always: whatever stops the job, what it fetched stays to be continued.
  request.resume = true;
  request.partPath = partPathOf(request.output);
  request.whileHeld = [part = request.partPath, output = request.output, replace](const ZnJobFacts&,
                                                                                  FinishReport&) {
    return finishPartFile(systemFileOps(), part, output, replace);
  };
}

std::string placeFinishedFile(HeldFile& file, const JobRequest& request, bool force,
                              const ZnJobFacts& facts, FinishReport& report) {
  // The date and the origin first: the final name then shows the whole file.
  if (request.timestamps && facts.lastModified > 0 && !file.setModified(facts.lastModified)) {
    report.notes.push_back("zebget: the server's date could not be set on " + request.output);
  }
  if (request.xattr && !request.urls.empty()) {
    const std::string origin = withoutCredentials(request.urls.front());
    if (const int error = file.setAttribute("user.xdg.origin.url", origin); error != 0) {
      report.notes.push_back("zebget: the URL could not be stored with the file (" +
                             errorText(error) + ")");
    }
  }
  std::string output = request.output;
  if (request.serverName && facts.fileName[0] != '\0') {
    const ServerName name = plainServerName(facts.fileName);
    if (name.name.empty()) {
      report.notes.push_back("zebget: the server's name '" + shownName(facts.fileName) + "' " +
                             name.why + "; saved under the URL's name");
    } else {
      const std::string folder = folderOfPath(request.output);
      if (request.output.find('/') == std::string::npos) {
        output = name.name;
      } else {
        output = folder == "/" ? "/" + name.name : folder + "/" + name.name;
      }
      if (output != request.output) report.savedAs = output;
    }
  }
  // Only through the held file: a path could be another file by now.
  return file.giveFinalName(output, force);
}

int readyPartFile(JobRequest& request, bool force, bool continueEarlier, bool quiet,
                  const std::function<void(const std::string&)>& say) {
  std::string note;
  std::string why =
      preparePartFile(systemFileOps(), request.output, /*force=*/false, continueEarlier, note);
  if (!why.empty()) {
    say("zebget: " + why);
    return kExitPartFileFailed;
  }
  if (!note.empty() && !quiet) say("zebget: " + note);
  HeldPart held = holdPartFile(request.output, force, storedTag(request.tag));
  if (!held.file) {
    say("zebget: " + held.line);
    return kExitPartFileFailed;
  }
  if (!held.line.empty() && !quiet) say("zebget: " + held.line);
  const std::shared_ptr<HeldFile> file = std::move(held.file);
  request.partPath = file->path();
  request.whenStarted = [file] { return file->confirmLibraryHolds(); };
  request.whileHeld = [file, request, force](const ZnJobFacts& facts, FinishReport& report) {
    return placeFinishedFile(*file, request, force, facts, report);
  };
  request.whenEnded = [file, tag = storedTag(request.tag)](const JobOutcome& outcome) {
    if (!outcome.started || outcome.error != ZN_OK) file->discardUnfinished(tag);
  };
  return 0;
}

}  // namespace zebnet::zebget
