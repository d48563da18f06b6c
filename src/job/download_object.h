// DownloadObject: the one record behind a host's handle.  It holds one job at
// a time: the start's parameters, the worker thread, start, cancel, wait,
// cleanup and the queries, and it owns the run of the job (engine/run.h) and
// the job's status.  It is reused for any number of jobs one after another.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "engine/job_status.h"
#include "engine/run.h"
#include "platform/relaxed.h"
#include "platform/thread.h"
#include "zebnet.h"

namespace zebnet {

// The host's progress callback, as the run's notifier.  A member of its own
// rather than a base of the object: the worker may still be raising a
// notification while the object's destructor runs (it waits for the worker
// only from its body), and the member's dispatch stays valid until then.
struct HostCallback final : engine::Notifier {
  StatusCallback callback = nullptr;
  uintptr_t userData = 0;
  int32_t notify(uint32_t code, uintptr_t param) override;
};

// What the wide start knows of its target beyond the block's GBK path: the
// file system's UTF-8 name, exact; null when the host's UTF-16 path is not
// valid (a surrogate without its partner).
struct WidePath {
  const char* utf8 = nullptr;
};

class DownloadObject {
 public:
  explicit DownloadObject(engine::Environment env);
  // Resets the job (cancel, wait without limit, clean up) and frees the object.
  virtual ~DownloadObject();
  DownloadObject(const DownloadObject&) = delete;
  DownloadObject& operator=(const DownloadObject&) = delete;

  // ---- job/job_start.cpp ----
  // 1: taken on (running, or failed and reported); 0: not taken on.
  // widePath: given by the wide start only.  The file is then opened,
  // examined and deleted under its UTF-8 name, the block's GBK path (with
  // '?' where GBK has no character) serving the messages; a path that is
  // not valid UTF-16 fails the start as a file that cannot be created
  // (EILSEQ).
  [[nodiscard]] int32_t startJob(const DownParamEx* block, StatusCallback cb,
                                 const WidePath* widePath = nullptr) noexcept;
  // The failure path of the start: notification 4, cleanup, result 1.
  int32_t failStart();
  // The start value's extra header block and its targets, from the host's
  // texts; false with the status set when the text is refused.
  [[nodiscard]] bool buildHeaderBlock(const char* text, engine::JobSpec& spec);
  [[nodiscard]] bool parseUrlGroup(const char* text, engine::JobSpec& spec);
  // After run.begin(): the job's events, its file and its session.
  [[nodiscard]] bool createJobObjects(bool withFile);
  [[nodiscard]] bool openSession();

  // ---- job/cleanup.cpp ----
  void cancelJob();
  // True when the job has been collected and everything is released.
  bool waitAndCleanup(uint32_t timeoutMs);
  // Whether the target's path (its UTF-8 name for the wide start) still
  // names the file the job holds.
  [[nodiscard]] bool targetIsNamedByItsPath() const;
  bool resetJob();

  // ---- job/queries.cpp ----
  uint32_t getState(int32_t* error, const char** message);
  uint32_t getStateW(int32_t* error, const char16_t** message);
  int32_t getLastError(const char** message);
  int32_t getLastErrorW(const char16_t** message);
  // The lengths are read under the run's lock while a job holds one.
  uint64_t readLength(const Relaxed<uint64_t>& field);
  uint64_t getContentLength();
  uint64_t getReceivedLength();
  uint64_t getResumedLength();
  uint32_t getCurrentSpeed();
  uint32_t getConnectState(uint32_t* average, const uint32_t** cur, const uint32_t** window);
  uint32_t getMd5(uint8_t* out);
  uint32_t getJobFacts(ZnJobFacts* facts);
  uint32_t getAllPeer(PeerInfo* peers, uint32_t* count);

  // ---- fields ----
  std::unique_ptr<platform::Thread> workerThread;
  uint32_t savedMaxConnsPerServer = 0;
  uint32_t connStateA[kMaxSlots] = {};
  uint32_t connStateB[kMaxSlots] = {};
  void* ownerWindow = nullptr;
  // The host's callback and its value, fixed during a run.
  HostCallback host;
  // The job's error code and message, written together.
  engine::JobStatus status;

  // Whether the cleanup may delete the target of a failed job: set when the
  // start created or emptied the file, and when the worker was started;
  // cleared by the first cleanup, so a failed job's file is deleted at most
  // once and a file that was there before a failed start is never touched.
  uint32_t mayDeleteTarget = 0;
  // The wide start's path is not valid UTF-16.
  bool pathInvalid = false;
  // The wide start's target under its UTF-8 name (empty for the narrow
  // start, whose GBK path the file layer converts itself).
  std::string fileSystemPath;
  // Serialises HttpCancel (any thread) against the cleanup closing stopEvent.
  std::mutex stopMutex;

  // After the status: the run writes it.
  engine::Run run;
};

// Fills a host's PeerInfo array for its capacity with "not connected"
// records (error 10057, zero address and length).
void preparePeerArray(PeerInfo* peers, const uint32_t* count) noexcept;

// Stand-in for the desktop window when the host passes no owner.
inline void* const kDesktopWindow = reinterpret_cast<void*>(uintptr_t{1});

}  // namespace zebnet

// The opaque handle type of the interface is this class.
struct DownloadObject final : zebnet::DownloadObject {
  using zebnet::DownloadObject::DownloadObject;
};
