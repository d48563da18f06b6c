#include "report.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "credentials.h"
#include "errors.h"
#include "exit_codes.h"
#include "failure.h"
#include "figures.h"
#include "max_time.h"
#include "part_file.h"
#include "summary.h"
#include "url.h"
#include "zebnet.h"

namespace zebnet::zebget {
namespace {

constexpr auto kPlainLineInterval = std::chrono::seconds(1);

// The bar writes straight to the descriptor while this goes through stdio, so the flush keeps the
// two in order.
void writeLine(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

[[nodiscard]] std::string padRight(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

[[nodiscard]] std::string averageRate(const JobOutcome& o) {
  // Resumed bytes were not fetched in this run and are left out: 10 MiB received with 4 MiB
  // resumed in 2 s gives "3.00 MiB/s". The min() keeps the unsigned difference from wrapping, and
  // the floor of 0.001 s keeps a job without measurable time from dividing by zero.
  const uint64_t fetched = o.receivedLength - std::min(o.receivedLength, o.resumedLength);
  const double seconds = o.seconds > 0.001 ? o.seconds : 0.001;
  return formatSpeed(static_cast<uint64_t>(static_cast<double>(fetched) / seconds));
}

void reportServers(Reporter& reporter, const JobRequest& request, const JobOutcome& outcome) {
  const SplitMessage split = splitMessage(outcome.message);
  reporter.info("servers:");
  std::vector<uint64_t> delivered;
  if (split.summary) {
    // A mirror's count grows with every byte it sent, also those sent again
    // after a restart; the table never shows one mirror with more than the
    // file holds.
    for (const auto& s : split.summary->servers) {
      delivered.push_back(s.bytes > 0 ? std::min(uint64_t(s.bytes), outcome.receivedLength) : 0);
    }
  }
  const std::vector<uint32_t> shares = percentShares(delivered);
  for (size_t i = 0; i < request.urls.size(); ++i) {
    std::string line = "  " + std::to_string(i + 1) + ". " + maskPassword(request.urls[i]);
    if (i < outcome.peers.size() && !outcome.peers[i].address.empty() &&
        request.urls[i].find(outcome.peers[i].address) == std::string::npos) {
      line += " (" + outcome.peers[i].address + ":" + std::to_string(outcome.peers[i].port) + ")";
    }
    reporter.info(line);
    if (!split.summary || i >= split.summary->servers.size()) continue;
    const ServerFigures& s = split.summary->servers[i];
    char share[16];
    std::snprintf(share, sizeof share, "%3u%%", shares[i]);
    std::string figures = "     " + padRight(formatBytes(delivered[i]), 11) + share + "  status " +
                          std::to_string(s.httpStatus) + "  failures " + std::to_string(s.failures);
    if (s.lastError != 0) {
      figures += "  last error " + std::to_string(s.lastError) + " (" +
                 explainError(static_cast<int32_t>(s.lastError)) + ")";
    }
    if (s.badLength != 0) figures += "  bad lengths " + std::to_string(s.badLength);
    if (s.noRanges != 0) figures += "  without ranges " + std::to_string(s.noRanges);
    reporter.info(figures);
  }
  // The time and rate are the final line's (zebget's own clock); the library's
  // figures for them stay in --json, so the lines never give two speeds.
  if (split.summary) {
    const RunSummary& r = *split.summary;
    std::string line = "run: " + std::to_string(r.connectionsAsked) + " connections asked";
    if (std::any_of(delivered.begin(), delivered.end(), [](uint64_t b) { return b > 0; })) {
      char firstData[48];
      std::snprintf(firstData, sizeof firstData, ", first data after %.1f s",
                    r.firstDataTenths / 10.0);
      line += firstData;
    }
    if (r.singleStream != 0) line += ", single stream";
    reporter.info(line);
  }
}

// The final code and the library's text, for -v: what the one line leaves out.
void reportInternals(Reporter& reporter, const JobOutcome& outcome, const SplitMessage& split) {
  // These lines go through detail(), so they need verbose and are still dropped under quiet.
  std::string code = "zebget: error " + std::to_string(outcome.error);
  if (const std::string name = errorName(outcome.error, outcome.message); !name.empty()) {
    code += " (" + name + ")";
  }
  reporter.detail(code + ": " + explainError(outcome.error, outcome.message));
  if (!split.text.empty()) reporter.detail("zebget: library message: " + split.text);
  if (!outcome.started) reporter.detail("zebget: the library did not take the job on");
}

}  // namespace

Reporter::Reporter(const DisplaySettings& settings)
    : settings_(settings),
      bar_(STDERR_FILENO, settings.terminal && !settings.quiet, settings.verbose),
      statusLines_(settings.terminal ? 0 : settings.statusIntervalMs) {}

JobView Reporter::view() {
  // The callbacks capture `this`, so the Reporter has to outlive the view and stay at the same
  // address.
  JobView v;
  v.progress = [this](const ProgressSample& s) { progress(s); };
  v.note = [this](const std::string& line) { info("zebget: " + line); };
  v.event = [this](const std::string& line) { detail("zebget: " + line); };
  return v;
}

void Reporter::progress(const ProgressSample& librarySample) {
  const auto now = std::chrono::steady_clock::now();
  // The speed shown is zebget's own average over the last seconds, of the bytes
  // this run fetched (resumed ones arrive at once and are no speed).
  ProgressSample sample = librarySample;
  speed_.add(now, sample.received - std::min(sample.received, sample.resumed));
  sample.speed = speed_.bytesPerSecond();
  if (bar_.enabled()) {
    bar_.draw(sample);
    return;
  }
  if (!settings_.verbose) {
    if (statusLines_.due(now)) writeLine(statusLine(settings_.name, sample));
    return;
  }
  // Not a terminal: a plain line now and then, never a control character.
  if (now < nextPlainLine_) return;
  nextPlainLine_ = now + kPlainLineInterval;
  writeLine(formatProgressLine(sample, 0, true));
}

void Reporter::endProgress() { bar_.clear(); }

void Reporter::info(std::string_view line) {
  if (settings_.quiet) return;
  bar_.clear();
  writeLine(line);
}

void Reporter::detail(std::string_view line) {
  // Passing through info() means quiet wins when both settings are on.
  if (settings_.verbose) info(line);
}

// Does not look at quiet, so a failure is still explained there.
void Reporter::error(std::string_view line) {
  bar_.clear();
  writeLine(line);
}

FailureContext failureContext(const JobRequest& request) {
  FailureContext c;
  c.urls = request.urls;
  c.file = request.output;
  if (!request.proxy.empty()) c.proxy = request.proxy;
  c.length = request.length;
  // The library gets libraryUrls when -u or a .netrc filled any in.
  const auto& sent = request.libraryUrls.empty() ? request.urls : request.libraryUrls;
  for (const auto& url : sent) c.credentialsSent.push_back(urlHasUserInfo(url));
  return c;
}

int exitCodeFor(const JobOutcome& outcome) {
  // -o -: a reader that closed the pipe ends the run as SIGPIPE would have;
  // any other failed write is a local file failure.
  if (outcome.outputError == EPIPE) return kExitSignalBase + SIGPIPE;
  if (outcome.outputError != 0) return exitCodeOf(FailureKind::kLocalFile);
  // A complete download that could not be put under its name (held_file.h),
  // or a job stopped because its file was replaced: a local file failure.
  if (outcome.started && !outcome.finishError.empty()) return exitCodeOf(FailureKind::kLocalFile);
  if (outcome.started && outcome.error == ZN_OK) return 0;
  if (outcome.maxTimeReached) return exitCodeOf(FailureKind::kTimeout);
  if (outcome.signal != 0) return kExitSignalBase + outcome.signal;
  const FailureKind kind = classifyFailure(outcome.error, outcome.message);
  // A job that never started has failed even without a code.
  return exitCodeOf(kind == FailureKind::kNone ? FailureKind::kOther : kind);
}

// Writes the high half of each byte first, giving 32 lower-case digits: the byte 0x0A becomes
// "0a".
std::string hexDigest(const std::array<uint8_t, 16>& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (const uint8_t b : digest) {
    text.push_back(kHex[b >> 4]);
    text.push_back(kHex[b & 0x0F]);
  }
  return text;
}

void reportOutcome(Reporter& reporter, const JobRequest& request, const JobOutcome& outcome,
                   bool serverTable) {
  reporter.endProgress();
  const SplitMessage split = splitMessage(outcome.message);
  const int code = exitCodeFor(outcome);
  if (outcome.outputError == EPIPE) {
    // The reader has all it wanted: nothing to say.
  } else if (outcome.outputError != 0) {
    reporter.error(std::string("zebget: cannot write to standard output: ") +
                   std::strerror(outcome.outputError));
  } else if (code == 0 && request.toStdout) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f s", outcome.seconds);
    reporter.info("zebget: wrote " + std::to_string(outcome.deliveredLength) +
                  " bytes to standard output (" + std::to_string(outcome.receivedLength) +
                  " received in " + seconds + ", " + averageRate(outcome) + ")");
    if (outcome.md5) reporter.info("MD5 verified: " + hexDigest(*outcome.md5));
  } else if (code == 0) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f s", outcome.seconds);
    for (const std::string& note : outcome.finish.notes) reporter.info(note);
    const std::string& saved =
        outcome.finish.savedAs.empty() ? request.output : outcome.finish.savedAs;
    std::string line = "zebget: saved " + saved + " (" + std::to_string(outcome.receivedLength) +
                       " bytes in " + seconds + ", " + averageRate(outcome);
    if (outcome.resumedLength > 0) line += ", " + formatBytes(outcome.resumedLength) + " resumed";
    line += ")";
    reporter.info(line);
    if (outcome.md5) {
      reporter.info(std::string(request.md5 ? "MD5 verified: " : "MD5: ") +
                    hexDigest(*outcome.md5));
    }
  } else if (outcome.started && !outcome.finishError.empty()) {
    reporter.error("zebget: " + outcome.finishError);
  } else if (outcome.maxTimeReached) {
    reporter.error("zebget: " + maxTimeLine(request));
    if (const std::string kept = keptPartLine(request); !kept.empty()) reporter.info(kept);
  } else if (outcome.signal != 0 && outcome.error == ZN_ERR_CANCELLED) {
    reporter.error(interruptedLine(request, outcome));
  } else {
    std::vector<std::string> lines =
        failureLines(outcome.error, outcome.message, failureContext(request));
    if (lines.empty()) lines.emplace_back("download failed: the library did not take the job on");
    for (const std::string& line : lines) reporter.error("zebget: " + line);
    reportInternals(reporter, outcome, split);
    if (const std::string kept = keptPartLine(request); !kept.empty()) reporter.info(kept);
  }
  if (serverTable) reportServers(reporter, request, outcome);
}

}  // namespace zebnet::zebget
