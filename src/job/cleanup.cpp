// Stopping and collecting a job.  The worker ends the transfer and closes
// its requests; everything else the job holds, the target file and its lock
// included, is released here, on a host thread, once the worker has ended.
// Every released handle is set back to empty, so the cleanup can run any
// number of times.
#include <cstring>

#include "job/download_object.h"

namespace zebnet {

void DownloadObject::cancelJob() {
  {
    std::lock_guard<std::mutex> guard(stopMutex);
    if (run.stopEvent()) run.stopEvent()->Set();
  }
}

bool DownloadObject::targetIsNamedByItsPath() const {
  const platform::File& file = *run.targetFile().handle();
  return fileSystemPath.empty() ? file.IsNamedBy(run.spec().filePath)
                                : file.IsNamedByUtf8(fileSystemPath.c_str());
}

bool DownloadObject::waitAndCleanup(uint32_t timeoutMs) {
  if (workerThread) {
    if (run.environment().clock->WaitForSingleObject(workerThread.get(), timeoutMs) !=
        platform::kWaitObject0) {
      return false;
    }
    workerThread.reset();  // joins the ended thread
  }
  engine::TargetFile& target = run.targetFile();
  if (target.isOpen()) {
    (void)target.waitForWriter();  // nothing of the writer's may outlive the handle
    // A failed job leaves no target file unless its run wrote a resume
    // record.  Only the first cleanup after the job may delete it, only a
    // file this job took over and was allowed to change (a start that
    // failed before taking the path, or a resume no server ever answered,
    // deletes nothing), and only while the job still holds it open and
    // locked and the path still names it: a file that another job or the
    // host has put at the path since is never removed.
    if (status.failed() && target.trailerWritten() == 0 && mayDeleteTarget != 0 &&
        target.mayChange() && targetIsNamedByItsPath()) {
      (void)(fileSystemPath.empty() ? platform::DeleteFileA(run.spec().filePath)
                                    : platform::DeleteUtf8(fileSystemPath.c_str()));
    }
    target.close();  // the delete above comes first: the lock goes with the handle
  }
  mayDeleteTarget = 0;

  for (uint32_t i = 0; i < kMaxSlots; ++i) {
    if (run.slots()[i].request != nullptr) run.requests().closeSlot(i);
  }
  run.mirrors().forgetChoices();
  run.requests().closeSession();
  // The limit was raised before the session was opened, so it is given back
  // even when the session never came up; once only, so that a later cleanup
  // of this object never overwrites what another job has set since.
  if (savedMaxConnsPerServer != 0) {
    (void)run.environment().http->setMaxConnsPerServer(savedMaxConnsPerServer);
    savedMaxConnsPerServer = 0;
  }
  host.callback = nullptr;
  run.slots().releaseEvents();
  {
    std::lock_guard<std::mutex> guard(stopMutex);
    run.setStopEvent(nullptr);
  }
  run.setMutex(nullptr);
  return true;
}

bool DownloadObject::resetJob() {
  cancelJob();
  return waitAndCleanup(platform::kInfinite);
}

}  // namespace zebnet
