#include "job.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "progress_bar.h"
#include "text.h"
#include "zebnet.h"

namespace zebnet::zebget {
namespace {

using Clock = std::chrono::steady_clock;

// HttpGetState is what collects the ended job, so it is polled often; the bar is
// redrawn less often, which is still "a few times a second".
constexpr int kPollMs = 100;
constexpr auto kDrawInterval = std::chrono::milliseconds(200);

struct HandleDeleter {
  void operator()(DownloadObject* handle) const { HttpDeleteDownloadObj(handle); }
};
using Handle = std::unique_ptr<DownloadObject, HandleDeleter>;

// Shared with the callback, which runs on the library's worker thread.
struct EventLog {
  std::mutex lock;
  std::vector<ServerEvent> pending;
  // Set before the start, read on the worker thread at the end; finishError
  // is read once the job has been collected.
  DownloadHandle handle = nullptr;
  std::function<std::string(const ZnJobFacts&, FinishReport&)> whileHeld;
  std::string finishError;
  FinishReport finish;
  bool stopAtFirstAnswer = false;

  // Empties the queue in one exchange, so the view's callbacks later run without the lock held and
  // the worker is not kept waiting by them.
  std::vector<ServerEvent> take() {
    const std::lock_guard guard(lock);
    return std::exchange(pending, {});
  }
};

int32_t ZN_CALLBACK onStatus(uintptr_t userData, uint32_t code, uintptr_t param) {
  if (((code >= ZN_NOTIFY_NO_RANGES && code <= ZN_NOTIFY_RESUME_RESTART) ||
       code == ZN_NOTIFY_ENCODED) &&
      param != 0) {
    auto* log = reinterpret_cast<EventLog*>(userData);
    ServerEvent event{code, gbkToUtf8(reinterpret_cast<const char*>(param))};
    const std::lock_guard guard(log->lock);
    log->pending.push_back(std::move(event));
  }
  if (code == ZN_NOTIFY_FINISHED) {
    auto* log = reinterpret_cast<EventLog*>(userData);
    // Here the library still holds the file, so nothing can take its path
    // between its success and the rename.
    if (log->whileHeld && HttpGetLastError(log->handle, nullptr) == ZN_OK) {
      ZnJobFacts facts{};
      facts.size = sizeof facts;
      (void)HttpGetJobFacts(log->handle, &facts);
      log->finishError = log->whileHeld(facts, log->finish);
    }
    // The main thread waits between progress updates: let it see the end at
    // once instead of at its next update.
    SignalCatcher::wake();
  }
  // A look at the server's length ends with its first answer; any other
  // stop goes through HttpCancel from the main thread.
  if (code == ZN_NOTIFY_CONNECTED || code == ZN_NOTIFY_DATA) {
    return reinterpret_cast<EventLog*>(userData)->stopAtFirstAnswer ? 0 : 1;
  }
  return 1;
}

// The UTF-16 strings the wide block points to; they must outlive the start call.
struct WideStrings {
  std::u16string path, urls, tag, userAgent, headers;
};

[[nodiscard]] std::u16string wide(const std::string& utf8) {
  // The command line was checked for valid UTF-8 before a job is built.
  return utf8ToUtf16(utf8).value_or(std::u16string());
}

[[nodiscard]] WideStrings wideStrings(const JobRequest& r) {
  WideStrings w;
  if (!r.toStdout) w.path = wide(r.partPath.empty() ? r.output : r.partPath);
  std::string group;
  for (const auto& url : r.libraryUrls.empty() ? r.urls : r.libraryUrls) {
    if (!group.empty()) group += ';';
    group += url;
  }
  w.urls = wide(group);
  w.tag = wide(r.tag);
  if (r.userAgent) w.userAgent = wide(*r.userAgent);
  std::string headers;
  for (const auto& h : r.headers) headers += h + "\r\n";
  w.headers = wide(headers);
  return w;
}

[[nodiscard]] uint32_t digestKindOf(DigestKind kind) {
  switch (kind) {
    case DigestKind::kMd5:
      return ZN_DIGEST_MD5;
    case DigestKind::kSha256:
      return ZN_DIGEST_SHA256;
    case DigestKind::kSha512:
      return ZN_DIGEST_SHA512;
  }
  return ZN_DIGEST_NONE;
}

[[nodiscard]] DownParamExW buildBlock(const JobRequest& r, const WideStrings& w,
                                      const ZnOptions& options, EventLog& log) {
  DownParamExW p{};
  p.size = DOWNPARAMEX_SIZE_96;
  p.filePath = r.toStdout ? nullptr : w.path.c_str();
  p.urls = w.urls.c_str();
  p.connections = r.connections;
  p.expectedLength = r.length;
  if (r.md5) {
    p.verifyMd5 = 1;
    std::memcpy(p.expectedMd5, r.md5->data(), r.md5->size());
  }
  p.resume = r.resume ? 1 : 0;
  p.tag = r.tag.empty() ? nullptr : w.tag.c_str();
  p.userData = reinterpret_cast<uintptr_t>(&log);
  p.userAgent = r.userAgent ? w.userAgent.c_str() : nullptr;
  p.headers = r.headers.empty() ? nullptr : w.headers.c_str();
  p.retryLimit = r.retry;
  p.flags = jobFlags(r) | headerFlags(r) | answerFlags(r) | kStartFlags;
  p.options = &options;
  return p;
}

}  // namespace

uint32_t jobFlags(const JobRequest& r) {
  return (r.tailSharing ? ZN_FLAG_TAIL_SHARING : 0u) |
         (r.earlyMirrors ? ZN_FLAG_EARLY_MIRRORS : 0u);
}

uint32_t answerFlags(const JobRequest& r) { return r.validators ? ZN_FLAG_VALIDATORS : 0u; }

ResponseFacts factsFrom(const ZnJobFacts& f, size_t urls) {
  ResponseFacts out;
  out.answered = f.answered != 0;
  out.finalUrl = f.finalUrl;
  out.fileName = f.fileName;
  out.contentType = f.contentType;
  out.validator = f.validator;
  out.lastModified = f.lastModified;
  for (size_t k = 0; k < urls && k < ZN_FACTS_SERVERS; ++k) {
    out.retryAfter.push_back(((f.retryAfterSent >> k) & 1u) != 0
                                 ? std::optional<int64_t>(f.retryAfter[k])
                                 : std::nullopt);
  }
  return out;
}

uint32_t headerFlags(const JobRequest& r) {
  const auto asksEncoding = [](const std::string& header) {
    constexpr std::string_view kName = "accept-encoding:";
    if (header.size() < kName.size()) return false;
    for (size_t i = 0; i < kName.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(header[i])) != kName[i]) return false;
    }
    return true;
  };
  const bool encodingAsked = std::any_of(r.headers.begin(), r.headers.end(), asksEncoding);
  return (r.locationTrusted ? 0u : ZN_FLAG_HEADERS_OWN_HOST) |
         (encodingAsked ? 0u : ZN_FLAG_REPORT_ENCODING);
}

ZnOptions jobOptions(const JobRequest& r) {
  ZnOptions o{};
  o.size = sizeof o;
  o.rateLimit = r.rateLimit;
  o.connectTimeoutMs = r.connectTimeoutMs;
  o.receiveTimeoutMs = r.receiveTimeoutMs;
  o.tlsVerifyOff = r.insecure ? 1 : 0;
  // The sink itself is the run's (runJob); the window goes with it.
  o.window = r.toStdout ? r.window : 0;
  if (r.checksum) {
    o.digestKind = digestKindOf(r.checksum->kind);
    std::memcpy(o.digest, r.checksum->bytes.data(),
                std::min(r.checksum->bytes.size(), sizeof o.digest));
  }
  return o;
}

namespace {

// Standard output as the job's sink: every byte written before the next is
// taken, so a slow reader slows the download (the library holds its
// connections).  A failed write stops the job; its errno says why.
constexpr int kStdoutPipeBytes = 1 << 20;  // the system's default most for a user

struct StdoutSink {
  int fd = STDOUT_FILENO;
  int error = 0;
};

int32_t ZN_CALLBACK writeOut(void* user, const uint8_t* data, size_t length) {
  auto* out = static_cast<StdoutSink*>(user);
  while (length > 0) {
    const ssize_t n = ::write(out->fd, data, length);
    if (n > 0) {
      data += n;
      length -= static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      out->error = n < 0 ? errno : EIO;
      return 1;
    }
  }
  return 0;
}

[[nodiscard]] ProgressSample sample(DownloadHandle h) {
  ProgressSample s;
  s.received = HttpGetReceivedLength(h);
  s.total = HttpGetContentLength(h);
  s.resumed = HttpGetResumedLength(h);
  s.speed = HttpGetCurrentSpeed(h);
  uint32_t average = 0;
  const uint32_t* current = nullptr;
  const uint32_t* window = nullptr;
  s.busyConnections = HttpGetConnectState(h, &average, &current, &window);
  // Copied at once, one speed per busy connection, so the sample does not depend on the library's
  // array.
  if (current != nullptr) s.connectionSpeeds.assign(current, current + s.busyConnections);
  return s;
}

// count goes in as the room in info and is then used as the number of entries filled. Stopping at
// urlCount keeps entry i matched to URL i.
[[nodiscard]] std::vector<PeerAddress> peers(DownloadHandle h, size_t urlCount) {
  PeerInfo info[10];
  uint32_t count = 10;
  std::vector<PeerAddress> out;
  if (HttpGetAllPeer(h, info, &count) == 0) return out;
  for (uint32_t i = 0; i < count && i < urlCount; ++i) {
    PeerAddress peer;
    peer.error = info[i].error;
    sockaddr_in addr{};
    std::memcpy(&addr, info[i].address, sizeof addr);
    // An entry that fails this test is still added, with an empty address and port 0, so later
    // peers keep their index.
    if (info[i].error == 0 && info[i].length == sizeof addr && addr.sin_family == AF_INET) {
      char text[INET_ADDRSTRLEN] = {};
      if (inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text) != nullptr) peer.address = text;
      peer.port = ntohs(addr.sin_port);
    }
    out.push_back(std::move(peer));
  }
  return out;
}

[[nodiscard]] bool nonEmptyFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

}  // namespace

std::string describeEvent(const ServerEvent& event) {
  switch (event.code) {
    case ZN_NOTIFY_NO_RANGES:
      return event.host + " sent no range information; it is not used for parts";
    case ZN_NOTIFY_NO_LENGTH:
      return event.host + " sent no length information";
    case ZN_NOTIFY_BAD_LENGTH:
      return event.host + " sent a response that does not run to the end of the file";
    case ZN_NOTIFY_REFUSED:
      return event.host + " refused the request and is no longer used";
    case ZN_NOTIFY_RESUME_RESTART:
      return event.host + " refused to resume; starting over from the beginning";
    case ZN_NOTIFY_ENCODED:
      return "warning: " + event.host +
             " sent the file in a Content-Encoding that was not asked for; it is saved as sent, "
             "not decoded";
    default:
      return event.host + ": event " + std::to_string(event.code);
  }
}

JobOutcome runJob(const JobRequest& request, SignalCatcher& signals, const JobView& view) {
  JobOutcome outcome;
  const std::string& file = request.partPath.empty() ? request.output : request.partPath;
  const bool hadFile = request.resume && nonEmptyFile(file);
  Handle handle(HttpCreateDownloadObj());
  if (!handle) {
    outcome.error = ZN_ERR_NO_ERROR_SET;
    outcome.message = "the library could not create a download object";
    return outcome;
  }
  DownloadHandle h = handle.get();
  EventLog log;
  log.handle = h;
  log.whileHeld = request.whileHeld;
  log.stopAtFirstAnswer = request.stopAtFirstAnswer;
  const WideStrings strings = wideStrings(request);
  ZnOptions options = jobOptions(request);
  StdoutSink out;
  if (request.toStdout) {
    // A reader that closes the pipe is told by EPIPE, not by a signal that
    // would end the process in the middle of the library's work.
    ::signal(SIGPIPE, SIG_IGN);
    // A pipe of the default 64 KiB makes every write wait for the reader
    // several times over; a larger one lets both run (not a pipe: no effect).
    (void)::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, kStdoutPipeBytes);
    options.sink = writeOut;
    options.sinkUser = &out;
  }
  const DownParamExW block = buildBlock(request, strings, options, log);
  const auto started = Clock::now();
  if (HttpDownloadExW(h, &block, onStatus) == 0) {
    const char* message = nullptr;
    outcome.error = HttpGetLastError(h, &message);
    outcome.message = message != nullptr ? gbkToUtf8(message) : std::string();
    return outcome;
  }
  outcome.started = true;

  bool cancelled = false;
  std::string stoppedFor = request.whenStarted ? request.whenStarted() : std::string();
  if (!stoppedFor.empty()) {
    HttpCancel(h);
    cancelled = true;
  }
  bool resumeReported = !request.resume;
  // Tells whether an existing file is being continued or started over.
  const auto reportResume = [&] {
    resumeReported = true;
    if (!view.note) return;
    const uint64_t resumed = HttpGetResumedLength(h);
    if (resumed > 0) {
      view.note("resuming " + request.output + " at " + formatBytes(resumed) + " of " +
                formatBytes(HttpGetContentLength(h)));
    } else if (hadFile) {
      view.note(file +
                " has no usable resume record (finished, or another --tag); starting from the "
                "beginning");
    }
  };
  auto nextDraw = Clock::now();
  while (true) {
    int32_t error = 0;
    const char* message = nullptr;
    const uint32_t state = HttpGetState(h, &error, &message);
    for (const auto& event : log.take()) {
      outcome.events.push_back(event);
      // What is saved is not what a user may expect: said as a note, not a detail.
      const auto& show = event.code == ZN_NOTIFY_ENCODED ? view.note : view.event;
      if (show) show(describeEvent(event));
    }
    if (state == ZN_STATE_IDLE) {
      outcome.error = error;
      outcome.message = message != nullptr ? gbkToUtf8(message) : std::string();
      break;
    }
    if (signals.caught() != 0 && !cancelled) {
      HttpCancel(h);
      cancelled = true;
      outcome.signal = signals.caught();
    }
    if (!cancelled && request.deadline && Clock::now() >= *request.deadline) {
      HttpCancel(h);
      cancelled = true;
      outcome.maxTimeReached = true;
    }
    // Once a server has answered, the resume record has been read (or refused).
    if (!resumeReported && state != ZN_STATE_STARTED && state != ZN_STATE_ENDING) reportResume();
    if (Clock::now() >= nextDraw && view.progress) {
      ProgressSample s = sample(h);
      s.verifying = request.md5.has_value() || request.checksum.has_value();
      view.progress(s);
      nextDraw = Clock::now() + kDrawInterval;
    }
    (void)signals.wait(kPollMs);
  }
  if (!resumeReported) reportResume();
  outcome.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  if (signals.caught() != 0 && outcome.signal == 0) outcome.signal = signals.caught();
  outcome.contentLength = HttpGetContentLength(h);
  outcome.receivedLength = HttpGetReceivedLength(h);
  outcome.resumedLength = HttpGetResumedLength(h);
  std::array<uint8_t, 16> digest{};
  if (HttpGetMD5(h, digest.data()) != 0) outcome.md5 = digest;
  outcome.peers = peers(h, request.urls.size());
  // A job that failed on its own before the stop reached it let go of its
  // file at once, so the lock was already free when it was looked for: its
  // own failure (descriptors run out, say) is the cause, not a replaced file.
  if (!stoppedFor.empty() && outcome.error != ZN_ERR_CANCELLED && outcome.error != ZN_OK) {
    stoppedFor.clear();
  }
  outcome.finishError = stoppedFor.empty() ? std::move(log.finishError) : std::move(stoppedFor);
  outcome.outputError = out.error;
  ZnJobFacts facts{};
  facts.size = sizeof facts;
  if (HttpGetJobFacts(h, &facts) != 0) {
    outcome.deliveredLength = facts.deliveredLength;
    outcome.facts = factsFrom(facts, request.urls.size());
  }
  outcome.finish = std::move(log.finish);
  return outcome;
}

}  // namespace zebnet::zebget
