/*
 * Turns the options into a checked list of downloads and then carries it out. planRun gathers the
 * URLs of the command line and the input list, loads credentials, makes folders and refuses
 * clashing targets, stopping at the first error before anything is downloaded. runPlan takes the
 * finished plan and runs it as a single download, one after another, or on worker threads that
 * share one display. Results go into a vector with the same indexes as the plan's downloads, which
 * the summary, the JSON objects and the exit code are drawn from. A caught signal keeps further
 * downloads from starting.
 */
#include "batch.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "before_job.h"
#include "credentials.h"
#include "exit_codes.h"
#include "input_list.h"
#include "json_output.h"
#include "multi_progress.h"
#include "netrc.h"
#include "option_rules.h"
#include "own_file.h"
#include "part_file.h"
#include "report.h"
#include "retry.h"
#include "run.h"
#include "status_line.h"
#include "target.h"
#include "text.h"
#include "url.h"
#include "whole_file.h"

namespace zebnet::zebget {
namespace {

// HOME comes first, and the password database is asked only when it is unset or empty. Without
// either the result is empty, which loadNetrc takes as having no file to read.
[[nodiscard]] std::string homeNetrc() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    const passwd* pw = ::getpwuid(::getuid());
    home = pw != nullptr ? pw->pw_dir : nullptr;
  }
  return home != nullptr ? std::string(home) + "/.netrc" : std::string();
}

// Reads the .netrc asked for; a missing ~/.netrc is no error (there is simply
// nothing in it), a missing --netrc-file is.
[[nodiscard]] std::string loadNetrc(const Options& options, RunPlan& plan,
                                    std::vector<NetrcEntry>& entries) {
  const bool explicitFile = !options.netrcFile.empty();
  const std::string path = explicitFile ? options.netrcFile : homeNetrc();
  if (path.empty()) return {};
  std::string text;
  if (const int error = readWholeFile(path, text); error != 0) {
    // Only absence is forgiven for the default file; one that exists but cannot be read is still
    // an error.
    if (!explicitFile && error == ENOENT) return {};
    return "cannot read " + std::string(explicitFile ? "--netrc-file '" : "'") + path +
           "': " + std::strerror(error);
  }
  struct stat st {};
  // Any permission bit for group or others is enough, so 0640 warns and 0600 does not. It stays a
  // warning: the entries are used all the same.
  if (::stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    plan.warnings.push_back("zebget: warning: " + path +
                            " holds passwords and others may read it (chmod 600 it)");
  }
  entries = parseNetrc(text);
  return {};
}

// Returns the message for the first URL whose login or password is too long, or an empty string.
// The message names the host only, so neither value gets onto the terminal.
[[nodiscard]] std::string checkCredentialLengths(const std::vector<std::string>& urls,
                                                 const CredentialSources& sources) {
  for (const auto& url : urls) {
    const auto credentials = credentialsFor(url, sources);
    if (!credentials) continue;
    if (credentials->user.size() > kMaxCredentialBytes ||
        credentials->password.size() > kMaxCredentialBytes) {
      return "the .netrc entry for " + urlHost(url) +
             " has a login or password longer than 127 bytes";
    }
  }
  return {};
}

// One download: start lines, the job with its tries, the final report and the
// --json object, as runAndReport does, but through the shared display.
[[nodiscard]] Ending runShared(const PlannedDownload& d, size_t slot, const Options& options,
                               MultiProgress& display, SignalCatcher& signals) {
  // The copy gets the held file of its NAME.part before the job.
  JobRequest request = d.request;
  DisplaySettings settings;
  settings.quiet = options.quiet;
  settings.verbose = options.verbose;
  settings.terminal = false;  // the shared display draws the bars
  Reporter reporter(settings);
  display.assign(slot, request.output);
  display.print([&] {
    reporter.detail("zebget: " + maskPassword(request.urls.front()) + " -> " + request.output +
                    " (" + std::to_string(request.urls.size()) + " URL(s), " +
                    std::to_string(request.connections) + " connections)");
  });
  // An ending returned here means that the job must not run. The slot is then cleared, or the
  // display would go on holding a download that is over.
  const auto early = beforeJob(
      d, request, options, signals,
      [&](const std::string& line) {
        display.print([&] { std::fprintf(stderr, "%s\n", line.c_str()); });
      },
      [&](const std::string& object) { display.print([&] { printJson(object); }); });
  if (early) {
    display.assign(slot, {});
    return *early;
  }
  // The reporter's own callbacks are wrapped rather than replaced: they still decide how a note or
  // event is written, while the display decides when. Events get the output path in front, because
  // lines of several downloads mix on one terminal.
  const JobView own = reporter.view();
  JobView view;
  view.progress = [&](const ProgressSample& s) { display.update(slot, s); };
  view.note = [&](const std::string& line) { display.print([&] { own.note(line); }); };
  view.event = [&](const std::string& line) {
    display.print([&] { own.event(request.output + ": " + line); });
  };
  const JobOutcome outcome =
      runWithTries(request, TryPolicy{options.tries, options.retryWaitMs, options.retryMaxWaitMs},
                   signals, view);
  // The hook is read from the local copy that beforeJob was given, not from the plan, and runs
  // before the outcome is reported.
  if (request.whenEnded) request.whenEnded(outcome);
  // The slot is emptied before the final report, so no bar of the ended download is left beside
  // its result.
  display.assign(slot, {});
  display.print([&] {
    reportOutcome(reporter, request, outcome, options.verbose);
    if (options.json) printJson(outcomeJson(request, outcome));
  });
  return endingOf(exitCodeFor(outcome));
}

// One download on its own: its existing FILE or NAME.part seen to, then the
// job as for a single command-line download.
[[nodiscard]] Ending runOne(const PlannedDownload& d, const Options& options,
                            SignalCatcher& signals) {
  // Standard output: no file to see to.
  if (d.request.toStdout) {
    // The plan's request is used directly here; a download to a file works on a copy, because
    // beforeJob may change it and the plan is const.
    return endingOf(runAndReport(d.request, options, signals, /*serverTable=*/false));
  }
  JobRequest request = d.request;
  const auto early = beforeJob(
      d, request, options, signals,
      [](const std::string& line) {
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
      },
      printJson);
  if (early) return *early;
  return endingOf(runAndReport(request, options, signals, /*serverTable=*/false));
}

void runParallel(const RunPlan& plan, const Options& options, SignalCatcher& signals,
                 std::vector<Ending>& endings) {
  // More threads than downloads would have nothing to do: with 8 parallel jobs and 3 downloads, 3
  // are started. Each worker keeps its display slot for all the downloads it takes.
  const size_t workers = std::min<size_t>(options.parallelJobs, plan.downloads.size());
  const bool terminal = ::isatty(STDERR_FILENO) == 1 && !options.quiet;
  MultiProgress display(terminal, options.verbose, workers, statusIntervalMs(options));
  std::atomic<size_t> next{0};
  {
    // The inner block ends the life of the threads, and a jthread joins when destroyed. So all
    // workers are done before the display goes away, and the endings are complete when this
    // function returns.
    std::vector<std::jthread> threads;
    for (size_t slot = 0; slot < workers; ++slot) {
      // slot is captured by value since the loop goes on changing it; the rest is shared by
      // reference and outlives the threads.
      threads.emplace_back([&, slot] {
        while (signals.caught() == 0) {
          // fetch_add hands each index to exactly one worker, so no two threads write the same
          // element of endings and no lock is needed. That holds only while the vector is sized
          // beforehand and never resized here. An index nobody takes keeps its default Ending.
          const size_t i = next.fetch_add(1);
          if (i >= plan.downloads.size()) return;
          endings[i] = runShared(plan.downloads[i], slot, options, display, signals);
        }
      });
    }
  }
}

// The summary's name for an ending, padded to one column.
[[nodiscard]] std::string_view column(Disposition how) {
  // Each name is padded to 13 characters so that the paths in the summary line up; a new one needs
  // the same width. There is no default label, which lets compilers warn about an enumerator that
  // was left out.
  switch (how) {
    case Disposition::kNotStarted:
      return "not started  ";
    case Disposition::kSaved:
      return "saved        ";
    case Disposition::kComplete:
      return "complete     ";
    case Disposition::kSkipped:
      return "skipped      ";
    case Disposition::kFailed:
      return "failed       ";
  }
  return "";
}

void printSummary(const RunPlan& plan, const std::vector<Ending>& endings, bool quiet) {
  if (quiet) return;
  const auto count = [&](Disposition how) {
    // The count comes back as text, ready to be joined, which is why the tests below compare it
    // with "0".
    return std::to_string(std::count_if(endings.begin(), endings.end(),
                                        [how](const Ending& e) { return e.how == how; }));
  };
  // Saved and failed are named even when zero, as in "zebget: 3 downloads: 3 saved, 0 failed".
  std::string head = "zebget: " + std::to_string(endings.size()) +
                     " downloads: " + count(Disposition::kSaved) + " saved, ";
  // Named when they happened, so a first run's summary stays as short as before.
  if (count(Disposition::kComplete) != "0") {
    head += count(Disposition::kComplete) + " already complete, ";
  }
  if (count(Disposition::kSkipped) != "0") head += count(Disposition::kSkipped) + " skipped, ";
  head += count(Disposition::kFailed) + " failed";
  if (count(Disposition::kNotStarted) != "0") {
    head += ", " + count(Disposition::kNotStarted) + " not started";
  }
  std::string text = head + "\n";
  for (size_t i = 0; i < endings.size(); ++i) {
    // endings and plan.downloads run in parallel, so index i is the same download in both,
    // whatever order the workers finished in.
    text += cat({"zebget:   ", column(endings[i].how), plan.downloads[i].request.output});
    if (endings[i].how == Disposition::kFailed) {
      text += " (exit " + std::to_string(endings[i].code) + ")";
    }
    text += "\n";
  }
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

// --json: the downloads a signal kept from starting get their object too.
void reportNotStarted(const RunPlan& plan, const std::vector<Ending>& endings, int signal) {
  for (size_t i = 0; i < endings.size(); ++i) {
    // Relies on an untouched Ending being kNotStarted: runPlan creates them all by default and a
    // download overwrites its own only when it has run.
    if (endings[i].how != Disposition::kNotStarted) continue;
    BriefOutcome brief;
    brief.result = "not_started";
    brief.exitCode = kExitSignalBase + signal;
    brief.errorKind = "interrupted";
    brief.lines.push_back("interrupted before " + plan.downloads[i].request.output +
                          " was started");
    printJson(briefJson(&plan.downloads[i].request, brief));
  }
}

}  // namespace

// Creates each missing folder of the path and returns an empty string, or a message at the first
// failure; folders made up to then stay. The path must not be empty, since its first character is
// read to choose between the root and the current folder as the start.
std::string makeFolders(const std::string& folder, std::string_view forWhat) {
  // Walked from descriptor to descriptor: a folder zebget has just created
  // is opened without following a link, so one planted in its place is
  // refused, not followed; a folder that was there before is the user's,
  // and is taken as the path names it.
  UniqueFd parent(folder.front() == '/' ? ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                        : ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  size_t pos = folder.front() == '/' ? 1 : 0;
  // Takes one component per turn. For "a//b/" the names are "a", "", "b" and "", and the empty
  // ones are skipped, so doubled and trailing slashes do no harm.
  while (pos <= folder.size() && parent.get() >= 0) {
    const size_t slash = folder.find('/', pos);
    const size_t end = slash == std::string::npos ? folder.size() : slash;
    const std::string path = folder.substr(0, end);
    const std::string name = folder.substr(pos, end - pos);
    pos = end + 1;
    if (name.empty() || name == ".") continue;
    // Creating first and looking at the result tells in one step whether the folder is new. A
    // separate test for existence would leave a gap in which another process could make it, and
    // the choice of flags below depends on the answer.
    const bool created = ::mkdirat(parent.get(), name.c_str(), 0777) == 0;
    if (!created && errno != EEXIST) {
      return cat({"cannot create folder '", path, "' for ", forWhat, ": ", std::strerror(errno)});
    }
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (created ? O_NOFOLLOW : 0);
    UniqueFd next(::openat(parent.get(), name.c_str(), flags));
    if (next.get() < 0) {
      // A name that mkdirat found present but openat does not find is a link to nowhere. It is
      // reported as not being a folder, because "No such file" would puzzle a user who can see the
      // name.
      const int error = errno == ELOOP || (!created && errno == ENOENT) ? ENOTDIR : errno;
      if (created && error == ENOTDIR) {
        return cat({"folder '", path, "', which zebget created for ", forWhat,
                    ", was replaced by something else"});
      }
      return cat({"cannot create folder '", path, "' for ", forWhat, ": ", std::strerror(error)});
    }
    // The next component is looked up in this open folder, not by the path again, so renaming a
    // parent meanwhile cannot divert the walk.
    parent = std::move(next);
  }
  // Only a failure to open the starting folder gets here, since a failing component has returned
  // already.
  if (parent.get() < 0) {
    return "cannot open the current folder: " + std::string(std::strerror(errno));
  }
  return {};
}

// With the folder "dl", an output "a/b" gives "dl/a/b", no output gives "dl/" and the name taken
// from the first URL, and "/tmp/x" stays as it is. Without a folder the output is passed on
// unchanged, even when empty.
std::string outputPathFor(const Options& options, const std::string& firstUrl) {
  if (options.outputDir.empty()) return options.output;
  if (!options.output.empty() && options.output.front() == '/') return options.output;
  std::string folder = options.outputDir;
  if (folder.back() != '/') folder.push_back('/');
  return folder + (options.output.empty() ? defaultOutputName(firstUrl) : options.output);
}

// Callers must look at error before using the plan: on a failure it may already hold some
// downloads, and folders made so far remain on disk.
RunPlan planRun(const Options& options) {
  RunPlan plan;
  struct Listed {
    std::string origin;
    std::vector<std::string> urls;
  };
  std::vector<Listed> listed;
  // All URLs of the command line together make one download, while each entry of the input list
  // becomes one of its own. The origin text is kept for error messages.
  if (!options.urls.empty()) listed.push_back({"the command line", options.urls});
  if (!options.inputFile.empty()) {
    InputList list = readInputList(options.inputFile);
    if (!list.error.empty()) {
      plan.error = std::move(list.error);
      return plan;
    }
    const std::string name = options.inputFile == "-" ? "standard input" : options.inputFile;
    for (auto& d : list.downloads) {
      listed.push_back({name + " line " + std::to_string(d.line), std::move(d.urls)});
    }
    if (listed.empty()) {
      plan.error = "--input-file '" + options.inputFile + "' lists no download";
      return plan;
    }
  }
  CredentialSources sources;
  if (options.user) sources.user = splitUserOption(*options.user);
  if (options.netrc || !options.netrcFile.empty()) {
    plan.error = loadNetrc(options, plan, sources.netrc);
    if (!plan.error.empty()) return plan;
  }
  // A stream to standard output names no file, so its -P folder would only
  // be an empty folder left behind.
  if (!options.outputDir.empty() && !options.toStdout) {
    plan.error = makeFolders(options.outputDir);
    if (!plan.error.empty()) return plan;
  }
  std::map<std::string, std::string> origins;  // output path -> the download that has it
  for (Listed& l : listed) {
    // Each download gets its own copy of the options with only its URLs and output put in, so the
    // helpers below can treat it as if it had been asked for alone.
    Options one = options;
    one.urls = std::move(l.urls);
    if (options.toStdout) {
      // No file: the download goes to standard output, nothing to check or keep.
      plan.error = checkCredentialLengths(one.urls, sources);
      if (!plan.error.empty()) return plan;
      PlannedDownload d{l.origin, requestFrom(one, "-"), false};
      d.request.libraryUrls = urlsWithCredentials(d.request.urls, sources);
      plan.downloads.push_back(std::move(d));
      continue;
    }
    one.output = outputPathFor(options, one.urls.front());
    // -P makes its folder with the parents; a relative -o inside it gets its
    // own folders too, and with --create-dirs any -o does.
    const bool insideDir =
        !options.outputDir.empty() && !options.output.empty() && options.output.front() != '/';
    // An output without a slash lies in the current folder and needs none made.
    if ((options.createDirs || insideDir) && one.output.find('/') != std::string::npos) {
      plan.error = makeFolders(folderOfPath(one.output),
                               options.createDirs ? "--create-dirs" : "--output-dir");
      if (!plan.error.empty()) return plan;
    }
    const TargetCheck target = checkTarget(one);
    const std::string prefix = listed.size() > 1 ? l.origin + ": " : std::string();
    if (!target.error.empty()) {
      plan.error = prefix + target.error;
      return plan;
    }
    // emplace leaves an existing entry alone, so on a clash it->second still names the earlier
    // download and the message can give both. Letting this pass would have two jobs writing one
    // file.
    if (const auto [it, fresh] = origins.emplace(target.path, l.origin); !fresh) {
      plan.error = it->second + " and " + l.origin + " would both be saved as " + target.path;
      return plan;
    }
    plan.error = checkCredentialLengths(one.urls, sources);
    if (!plan.error.empty()) return plan;
    PlannedDownload d{l.origin, requestFrom(one, target.path), target.continueEarlier,
                      target.judgeExisting};
    // The URLs with credentials go into a separate field, so the list in urls, which messages are
    // made from, is not replaced by them.
    d.request.libraryUrls = urlsWithCredentials(d.request.urls, sources);
    usePartFile(d.request, options.force);
    plan.downloads.push_back(std::move(d));
  }
  return plan;
}

void useProxy(const std::string& proxy) {
  ::setenv("http_proxy", proxy.c_str(), 1);
  ::setenv("https_proxy", proxy.c_str(), 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
}

// A single download returns its own code and prints no summary. For several, a signal outranks
// every result, and otherwise the first positive code in plan order counts: endings of 0, 4 and 7
// give 4, even if the third failed earlier.
int runPlan(const RunPlan& plan, const Options& options, SignalCatcher& signals) {
  if (plan.downloads.size() == 1) return runOne(plan.downloads.front(), options, signals).code;
  // Sized in full before any download starts, because results are stored by index, also from
  // several threads at once.
  std::vector<Ending> endings(plan.downloads.size());
  if (options.parallelJobs > 1) {
    // Said once for the run, even under -q, as for a single download.
    if (options.insecure) std::fputs("zebget: warning: TLS certificate checks are off\n", stderr);
    runParallel(plan, options, signals, endings);
  } else {
    // The signal is checked before each start, so the downloads after an interrupted one keep
    // their default ending.
    for (size_t i = 0; i < plan.downloads.size() && signals.caught() == 0; ++i) {
      endings[i] = runOne(plan.downloads[i], options, signals);
    }
  }
  printSummary(plan, endings, options.quiet);
  if (options.json && signals.caught() != 0) reportNotStarted(plan, endings, signals.caught());
  // The shell's convention for a process ended by a signal: an interrupt, signal 2, gives 130.
  if (signals.caught() != 0) return 128 + signals.caught();
  for (const Ending& e : endings) {
    if (e.code > 0) return e.code;
  }
  return 0;
}

}  // namespace zebnet::zebget
