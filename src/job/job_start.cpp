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
  const int fd = job.fileSystemPath.empty() ? platform::crtOpenRead(job.run.filePath)
                                            : platform::crtOpenReadUtf8(job.fileSystemPath.c_str());
  if (fd < 0) return false;
  platform::crtClose(fd);
  return true;
}

// Copies the target path into the job.  A longer path is refused whole: a
// cut copy would name another file, which the job would then create, fill
// and on failure delete.  The refusal reads like a file that cannot be
// created, with the host's path, and leaves the job no path to act on.
[[nodiscard]] bool copyFilePath(DownloadObject& job, const char* path) {
  if (strnlen(path, kFilePathMax + 1) > kFilePathMax) {
    job.run.filePath[0] = '\0';
    job.status.fail(ENAMETOOLONG, diag::Msg::kCreateFileFailed, path);
    return false;
  }
  platform::copyGbkBounded(job.run.filePath, path, kFilePathMax);
  return true;
}

// Keeps the wide start's UTF-8 name, which the bound above (on the GBK form)
// does not limit: any name the system can take whole, refused beyond that
// like a path over the bound, with the GBK form in the message.
[[nodiscard]] bool copyFileSystemPath(DownloadObject& job, const char* utf8) {
  if (strnlen(utf8, PATH_MAX) >= PATH_MAX) {
    job.status.fail(ENAMETOOLONG, diag::Msg::kCreateFileFailed, job.run.filePath);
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
    run.awaitingFirstResponse = 1;
    // What earlier jobs knew or fetched again says nothing about this one
    // (the segments' reach goes with the worker's first plan).
    run.lengthFromAnswer = 0;
    run.lengthBeforeRestart = 0;
    run.redeliveredBytes = 0;
    run.recurringFailure = {};
    run.retryPause.clear();
    host.callback = cb;
    run.connParam = block->connections;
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
    run.options = *options;
    // A null path or URL group cannot be read: the start is not taken on.
    // A job with a sink needs no file: its bytes go to the sink.
    const bool withoutFile = block->filePath == nullptr && run.options.sink != nullptr;
    if ((block->filePath == nullptr && !withoutFile) || block->urls == nullptr) return 0;

    status.contentLength = block->expectedLength;
    run.expectedLength = block->expectedLength;
    run.verifyMd5 = block->verifyMd5;
    run.resumeEnabled = block->resume;
    std::memcpy(run.expectedMd5, block->expectedMd5, sizeof run.expectedMd5);
    if (block->tag != nullptr) {
      platform::copyGbkBounded(run.tag, block->tag, kTagMax);
    } else {
      run.tag[0] = '\0';
    }
    if (withoutFile) {
      run.filePath[0] = '\0';
    } else if (!copyFilePath(*this, block->filePath)) {
      return failStart();
    }
    if (widePath != nullptr && widePath->utf8 != nullptr &&
        !copyFileSystemPath(*this, widePath->utf8)) {
      return failStart();
    }

    run.connCount = clampConnections(block->connections);
    run.connRequested = run.connCount;
    run.headerCount = 0;

    if (block->headers != nullptr && !buildHeaderBlock(block->headers)) return failStart();
    if (block->userAgent != nullptr) {
      const size_t n = std::strlen(block->userAgent) + 1;
      run.userAgent.reset(new (std::nothrow) char[n]);
      if (!run.userAgent) {
        status.fail(ENOMEM, diag::Msg::kOutOfMemory);
        return failStart();
      }
      std::memcpy(run.userAgent.get(), block->userAgent, n);
    }
    ownerWindow = size == DOWNPARAMEX_SIZE_64 ? nullptr : block->ownerWindow;
    // Older block versions have no flags: their reserved bytes are never read.
    run.tailSharing = (size == DOWNPARAMEX_SIZE_88 || size == DOWNPARAMEX_SIZE_96) &&
                      (block->flags & ZN_FLAG_TAIL_SHARING) != 0;
    for (auto& rate : run.slotRates) rate = engine::SlotRate{};
    run.answerFacts.reset();
    if (ownerWindow == nullptr) ownerWindow = kDesktopWindow;

    if (!parseUrlGroup(block->urls)) return failStart();
    if (!createJobObjects(!withoutFile)) return failStart();
    if (!openSession()) return failStart();
    fixRetryLimit(size, block->retryLimit);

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
  run.continueFlag = static_cast<uint32_t>(run.raiseNotification(ZN_NOTIFY_FINISHED, 0));
  waitAndCleanup(platform::kInfinite);
  return 1;
}

bool DownloadObject::buildHeaderBlock(const char* text) {
  const size_t length = std::strlen(text);
  if (length > 0 && (length < 2 || text[length - 2] != '\r' || text[length - 1] != '\n')) {
    status.fail(ZN_ERR_INVALID_PARAM, diag::Msg::kBadHeaderFormat);
    return false;
  }
  // Every piece gains at most CR LF and a zero byte over its separator, so
  // three bytes per input byte plus one always hold the block.
  run.headerBlock.reset(new (std::nothrow) char[3 * length + 1]);
  if (!run.headerBlock) {
    status.fail(ENOMEM, diag::Msg::kOutOfMemory);
    return false;
  }
  char* out = run.headerBlock.get();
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
    ++run.headerCount;
  }
  return true;
}

bool DownloadObject::createJobObjects(bool withFile) {
  run.stopEvent = platform::Event::create();
  if (!run.stopEvent) {
    status.fail(static_cast<int32_t>(platform::GetLastError()), diag::Msg::kStopEventFailed);
    return false;
  }
  for (uint32_t i = 0; i < kMaxSlots; ++i) {
    run.connEvents[i] = platform::Event::create();
    if (!run.connEvents[i]) {
      status.fail(static_cast<int32_t>(platform::GetLastError()), diag::Msg::kConnEventFailed,
                  static_cast<int>(i + 1));
      return false;
    }
  }
  if (pathInvalid) {
    // No name the host meant can be made of it: never create a file for it.
    status.fail(EILSEQ, diag::Msg::kCreateFileFailed, run.filePath);
    return false;
  }
  run.fileMayChange = false;
  run.cutPending = false;
  run.pendingCut = 0;
  if (!withFile) {
    // Nothing on disk to keep, cut or delete.
    run.fileMayChange = true;
    run.lock = platform::Mutex::create();
    return true;
  }
  const bool existed = run.resumeEnabled != 0 && fileExists(*this);
  const platform::Disposition how =
      run.resumeEnabled ? platform::Disposition::kOpenAlways : platform::Disposition::kCreateAlways;
  run.file = fileSystemPath.empty() ? platform::File::CreateFileA(run.filePath, how)
                                    : platform::File::CreateUtf8(fileSystemPath.c_str(), how);
  if (!run.file) {
    status.fail(static_cast<int32_t>(platform::GetLastError()), diag::Msg::kCreateFileFailed,
                run.filePath);
    return false;
  }
  run.file->watchWith(run.env.fileObserver);
  // Created or emptied by this start: a failed start may delete it.  An
  // existing partial file opened for resume is left alone.
  mayDeleteTarget = existed ? 0 : 1;
  // What was there before stays untouched until a server has answered.
  run.fileMayChange = !existed;
  run.lock = platform::Mutex::create();
  return true;
}

bool DownloadObject::openSession() {
  net::HttpClient& http = *run.env.http;
  const uint32_t saved = http.maxConnsPerServer();
  savedMaxConnsPerServer = saved;
  if (http.setMaxConnsPerServer(saved + 5 * run.connCount) != 0) {
    run.connCount = saved == 0 ? 1 : std::min(run.connCount, saved);
  } else {
    const uint32_t now = http.maxConnsPerServer();
    run.connCount = now == 0 ? 1 : std::min(run.connCount, now);
  }
  status.recordCode(0);
  net::SessionResult opened = http.openSession(net::SessionSettings{
      run.userAgent ? run.userAgent.get() : kDefaultUserAgent,
      run.options.connectTimeoutMs != 0 ? run.options.connectTimeoutMs : kConnectTimeoutMs,
      run.options.receiveTimeoutMs != 0 ? run.options.receiveTimeoutMs : kReceiveTimeoutMs,
      run.options.tlsVerifyOff, run.options.shareTlsSessions, run.options.keepSessions,
      run.options.keepConnections, run.connCount});
  if (!opened.session) {
    status.fail(static_cast<int32_t>(opened.error), diag::Msg::kOpenSessionFailed);
    return false;
  }
  run.session = std::move(opened.session);
  return true;
}

void DownloadObject::fixRetryLimit(uint16_t blockSize, uint32_t blockRetryLimit) {
  uint32_t limit = kDefaultRetryLimit;
  if (blockSize != DOWNPARAMEX_SIZE_64 && blockRetryLimit != 0) limit = blockRetryLimit;
  // The limit of one connection holds while the job runs on one
  // (engine/run.h, failureLimit).
  run.retryLimitOne = limit;
  const uint32_t divisor = std::min(run.servers.count(), run.connCount);
  limit = divisor == 0 ? limit : limit * run.connCount / divisor;
  run.retryLimit = limit == 0 ? 1 : limit;
}

}  // namespace zebnet
