// The job start: checks and copies the parameters, builds the extra header
// lines, parses the URL group, creates the job's objects and session, fixes
// the retry limit and starts the worker.  Every failure is reported the same
// way: the status's code and message, notification 4 on the caller's thread, cleanup,
// result 1.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "job/download_object.h"
#include "job/start_options.h"
#include "platform/codepage.h"
#include "platform/last_error.h"

namespace zebnet {

namespace {

[[nodiscard]] uint32_t clampConnections(uint32_t requested) noexcept {
  if (requested == 0) return kDefaultConnections;
  return std::min(requested, kMaxSlots);
}

[[nodiscard]] bool isAcceptedSize(uint16_t size) noexcept {
  return size == DOWNPARAMEX_SIZE_64 || size == DOWNPARAMEX_SIZE_72 ||
         size == DOWNPARAMEX_SIZE_80 || size == DOWNPARAMEX_SIZE_88 || size == DOWNPARAMEX_SIZE_96;
}

// True when the target exists (used to tell whether opening it for resume
// created it): under its UTF-8 name for the wide start, else the GBK path.
[[nodiscard]] bool fileExists(const DownloadObject& job) noexcept {
  const int fd = job.fileSystemPath.empty() ? platform::crtOpenRead(job.run.spec().filePath)
                                            : platform::crtOpenReadUtf8(job.fileSystemPath.c_str());
  if (fd < 0) return false;
  platform::crtClose(fd);
  return true;
}

// Copies the target path into the job.  A longer path is refused whole: a
// cut copy would name another file, which the job would then create, fill
// and on failure delete.  The refusal reads like a file that cannot be
// created, with the host's path, and leaves the job no path to act on.
[[nodiscard]] bool copyFilePath(DownloadObject& job, engine::JobSpec& spec, const char* path) {
  if (strnlen(path, kFilePathMax + 1) > kFilePathMax) {
    spec.filePath[0] = '\0';
    job.status.fail(ENAMETOOLONG, diag::Msg::kCreateFileFailed, path);
    return false;
  }
  platform::copyGbkBounded(spec.filePath, path, kFilePathMax);
  return true;
}

// Keeps the wide start's UTF-8 name, which the bound above (on the GBK form)
// does not limit: any name the system can take whole, refused beyond that
// like a path over the bound, with the GBK form in the message.
[[nodiscard]] bool copyFileSystemPath(DownloadObject& job, const engine::JobSpec& spec,
                                      const char* utf8) {
  if (strnlen(utf8, PATH_MAX) >= PATH_MAX) {
    job.status.fail(ENAMETOOLONG, diag::Msg::kCreateFileFailed, spec.filePath);
    return false;
  }
  try {
    job.fileSystemPath.assign(utf8);
  } catch (const std::bad_alloc&) {
    job.status.fail(ENOMEM, diag::Msg::kOutOfMemory);
    return false;
  }
  return true;
}

// The host's limit of failures per mirror: the default for 0 and for the
// oldest block, which has no such field.
[[nodiscard]] uint32_t retryLimitOf(uint16_t blockSize, uint32_t blockRetryLimit) noexcept {
  if (blockSize != DOWNPARAMEX_SIZE_64 && blockRetryLimit != 0) return blockRetryLimit;
  return kDefaultRetryLimit;
}

}  // namespace

int32_t DownloadObject::startJob(const DownParamEx* block, StatusCallback cb,
                                 const WidePath* widePath) noexcept {
  try {
    status.succeed();
    if (workerThread) return 0;
    waitAndCleanup(platform::kInfinite);

    // No job holds the lengths now (the cleanup above released the mutex).
    status.contentLength = 0;
    status.receivedLength = 0;
    status.resumedLength = 0;
    status.recordCode(0);
    run.clearForNewJob();
    host.callback = cb;
    engine::JobSpec spec;
    spec.connectionsAsked = block->connections;
    host.userData = block->userData;
    mayDeleteTarget = 0;
    pathInvalid = widePath != nullptr && widePath->utf8 == nullptr && block->filePath != nullptr;
    fileSystemPath.clear();

    const uint16_t size = block->size;
    if (!isAcceptedSize(size)) {
      status.fail(ZN_ERR_INVALID_PARAM, diag::Msg::kInvalidParam);
      return failStart();
    }
    // Options the library cannot honour fail the start before anything exists.
    std::optional<engine::RunOptions> options = readStartOptions(*block);
    if (!options) {
      status.fail(ZN_ERR_INVALID_PARAM, diag::Msg::kInvalidParam);
      return failStart();
    }
    spec.options = *options;
    // A null path or URL group cannot be read: the start is not taken on.
    // A job with a sink needs no file: its bytes go to the sink.
    const bool withoutFile = block->filePath == nullptr && spec.options.sink != nullptr;
    if ((block->filePath == nullptr && !withoutFile) || block->urls == nullptr) return 0;

    status.contentLength = block->expectedLength;
    spec.expectedLength = block->expectedLength;
    spec.verifyMd5 = block->verifyMd5 != 0;
    spec.resumeAsked = block->resume != 0;
    std::memcpy(spec.expectedMd5, block->expectedMd5, sizeof spec.expectedMd5);
    if (block->tag != nullptr) platform::copyGbkBounded(spec.tag, block->tag, kTagMax);
    if (!withoutFile && !copyFilePath(*this, spec, block->filePath)) return failStart();
    if (widePath != nullptr && widePath->utf8 != nullptr &&
        !copyFileSystemPath(*this, spec, widePath->utf8)) {
      return failStart();
    }

    spec.connections = clampConnections(block->connections);

    if (block->headers != nullptr && !buildHeaderBlock(block->headers, spec)) return failStart();
    if (block->userAgent != nullptr) {
      try {
        spec.userAgent.emplace(block->userAgent);
      } catch (const std::bad_alloc&) {
        status.fail(ENOMEM, diag::Msg::kOutOfMemory);
        return failStart();
      }
    }
    ownerWindow = size == DOWNPARAMEX_SIZE_64 ? nullptr : block->ownerWindow;
    // Older block versions have no flags: their reserved bytes are never read.
    spec.flags = engine::decodeFlags(size, block->flags);
    spec.retryLimit = retryLimitOf(size, block->retryLimit);
    run.tailSharing().clearRates();
    run.responseFacts().reset();
    if (ownerWindow == nullptr) ownerWindow = kDesktopWindow;

    const bool parsed = parseUrlGroup(block->urls, spec);
    // A group that fails leaves the job no mirror at all.
    if (!parsed) spec.targets.clear();
    run.begin(std::move(spec));
    if (!parsed) return failStart();
    if (!createJobObjects(!withoutFile)) return failStart();
    if (!openSession()) return failStart();
    run.fixRetryLimits();

    mayDeleteTarget = 1;  // from here on, a failed job's file follows the cleanup rule
    workerThread = platform::Thread::create([this] { run.workerMain(); });
    if (!workerThread) {
      // A process out of threads or descriptors is told so by the system's
      // own error, not by the code that a URL's scheme shares.
      const uint32_t error = platform::GetLastError();
      const bool resource =
          error == EAGAIN || error == EMFILE || error == ENFILE || error == ENOMEM;
      status.fail(resource ? static_cast<int32_t>(error) : ZN_ERR_THREAD_OR_SCHEME,
                  diag::Msg::kThreadFailed);
      return failStart();
    }
    return 1;
  } catch (...) {
    return 0;
  }
}

int32_t DownloadObject::failStart() {
  run.notifications().raiseNotification(ZN_NOTIFY_FINISHED, 0);
  waitAndCleanup(platform::kInfinite);
  return 1;
}

bool DownloadObject::buildHeaderBlock(const char* text, engine::JobSpec& spec) {
  const size_t length = std::strlen(text);
  if (length > 0 && (length < 2 || text[length - 2] != '\r' || text[length - 1] != '\n')) {
    status.fail(ZN_ERR_INVALID_PARAM, diag::Msg::kBadHeaderFormat);
    return false;
  }
  // Every piece gains at most CR LF and a zero byte over its separator, so
  // three bytes per input byte plus one always hold the block.
  try {
    spec.headerBlock.assign(3 * length + 1, '\0');
  } catch (const std::bad_alloc&) {
    status.fail(ENOMEM, diag::Msg::kOutOfMemory);
    return false;
  }
  spec.headerCount = 0;
  char* out = spec.headerBlock.data();
  size_t i = 0;
  while (i < length) {
    while (i < length && (text[i] == '\r' || text[i] == '\n')) ++i;
    const size_t begin = i;
    while (i < length && text[i] != '\r' && text[i] != '\n') ++i;
    if (i == begin) continue;
    std::memcpy(out, text + begin, i - begin);
    out += i - begin;
    *out++ = '\r';
    *out++ = '\n';
    *out++ = '\0';
    ++spec.headerCount;
  }
  return true;
}

bool DownloadObject::createJobObjects(bool withFile) {
  engine::JobObjects objects;
  objects.stopEvent = platform::Event::create();
  if (!objects.stopEvent) {
    status.fail(static_cast<int32_t>(platform::GetLastError()), diag::Msg::kStopEventFailed);
    return false;
  }
  for (uint32_t i = 0; i < kMaxSlots; ++i) {
    objects.connEvents[i] = platform::Event::create();
    if (!objects.connEvents[i]) {
      status.fail(static_cast<int32_t>(platform::GetLastError()), diag::Msg::kConnEventFailed,
                  static_cast<int>(i + 1));
      return false;
    }
  }
  if (pathInvalid) {
    // No name the host meant can be made of it: never create a file for it.
    status.fail(EILSEQ, diag::Msg::kCreateFileFailed, run.spec().filePath);
    return false;
  }
  if (withFile) {
    const engine::JobSpec& spec = run.spec();
    const bool existed = spec.resumeAsked && fileExists(*this);
    const platform::Disposition how = spec.resumeAsked ? platform::Disposition::kOpenAlways
                                                       : platform::Disposition::kCreateAlways;
    objects.file = fileSystemPath.empty() ? platform::File::CreateFileA(spec.filePath, how)
                                          : platform::File::CreateUtf8(fileSystemPath.c_str(), how);
    if (!objects.file) {
      status.fail(static_cast<int32_t>(platform::GetLastError()), diag::Msg::kCreateFileFailed,
                  spec.filePath);
      return false;
    }
    objects.fileExisted = existed;
    // Created or emptied by this start: a failed start may delete it.  An
    // existing partial file opened for resume is left alone.
    mayDeleteTarget = existed ? 0 : 1;
  }
  objects.lock = platform::Mutex::create();
  run.takeJobObjects(std::move(objects));
  return true;
}

bool DownloadObject::openSession() {
  net::HttpClient& http = *run.environment().http;
  const uint32_t saved = http.maxConnsPerServer();
  savedMaxConnsPerServer = saved;
  if (http.setMaxConnsPerServer(saved + 5 * run.mode().openConnections()) != 0) {
    run.mode().useConnectionsWithin(saved);
  } else {
    run.mode().useConnectionsWithin(http.maxConnsPerServer());
  }
  status.recordCode(0);
  const engine::JobSpec& spec = run.spec();
  const engine::RunOptions& options = spec.options;
  net::SessionSettings settings{
      spec.userAgent ? spec.userAgent->c_str() : kDefaultUserAgent,
      options.connectTimeoutMs != 0 ? options.connectTimeoutMs : kConnectTimeoutMs,
      options.receiveTimeoutMs != 0 ? options.receiveTimeoutMs : kReceiveTimeoutMs,
      options.tlsVerifyOff,
      spec.flags.shareTlsSessions,
      spec.flags.keepSessions,
      spec.flags.keepConnections,
      run.mode().openConnections()};
  net::SessionResult opened = http.openSession(settings);
  if (!opened.session) {
    status.fail(static_cast<int32_t>(opened.error), diag::Msg::kOpenSessionFailed);
    return false;
  }
  run.requests().takeSession(std::move(opened.session));
  return true;
}

}  // namespace zebnet
