#include "run.h"

#include <unistd.h>

#include <cstdio>

#include "credentials.h"
#include "json_output.h"
#include "report.h"
#include "retry.h"
#include "signals.h"
#include "status_line.h"
#include "url.h"

namespace zebnet::zebget {

std::string defaultUserAgent() { return std::string("zebget/") + ZEBGET_VERSION; }

JobRequest requestFrom(const Options& options, const std::string& output) {
  JobRequest r;
  r.output = output;
  r.urls = options.urls;
  r.connections = options.connections;
  r.resume = options.resume;
  r.tag = options.tag;
  r.md5 = options.md5;
  r.length = options.length;
  r.headers = options.headers;
  r.userAgent = options.userAgent.value_or(defaultUserAgent());
  r.retry = options.retry;
  r.checksum = options.checksum;
  r.tailSharing = options.tailSharing;
  r.earlyMirrors = options.earlyMirrors;
  r.rateLimit = options.rateLimit;
  r.connectTimeoutMs = options.connectTimeoutMs;
  r.receiveTimeoutMs = options.receiveTimeoutMs;
  r.insecure = options.insecure;
  r.locationTrusted = options.locationTrusted;
  r.validators = options.validators;
  r.timestamps = options.timestamps;
  r.serverName = options.contentDisposition && options.output.empty();
  r.xattr = options.xattr;
  r.proxy = options.proxy;
  r.toStdout = options.toStdout;
  r.window = options.toStdout ? (options.window != 0 ? options.window : kDefaultWindow) : 0;
  r.maxTimeMs = options.maxTimeMs;
  return r;
}

int runAndReport(const JobRequest& request, const Options& options, SignalCatcher& signals,
                 bool serverTable) {
  DisplaySettings settings;
  settings.quiet = options.quiet;
  settings.verbose = options.verbose;
  settings.terminal = ::isatty(STDERR_FILENO) == 1;
  settings.statusIntervalMs = statusIntervalMs(options);
  settings.name = request.output;
  Reporter reporter(settings);
  // Said even under -q: whatever arrives could come from anyone.
  if (request.insecure) std::fputs("zebget: warning: TLS certificate checks are off\n", stderr);
  if (request.urls.size() > 1) {
    reporter.detail("zebget: " + std::to_string(request.urls.size()) + " mirrors, " +
                    std::to_string(request.connections) + " connections -> " + request.output);
  } else {
    reporter.detail("zebget: " + maskPassword(request.urls.front()) + " -> " + request.output +
                    " (" + std::to_string(request.connections) + " connections)");
  }
  const JobOutcome outcome =
      runWithTries(request, TryPolicy{options.tries, options.retryWaitMs, options.retryMaxWaitMs},
                   signals, reporter.view());
  if (request.whenEnded) request.whenEnded(outcome);
  reportOutcome(reporter, request, outcome, serverTable || options.verbose);
  if (options.json) {
    const std::string json = outcomeJson(request, outcome) + "\n";
    std::fwrite(json.data(), 1, json.size(), stdout);
    std::fflush(stdout);
  }
  return exitCodeFor(outcome);
}

}  // namespace zebnet::zebget
