// The host's progress callback as the run sees it.  Every notification but
// the note of an encoded body also becomes the object's state, so a host
// without a callback can follow the job by polling.  The host's last answer
// is kept: 0 asks the run to stop.
//
// No lock may be held while notifying: the host's function can take its
// time and can call back into the library (queries, cancel).
#pragma once

#include <cstdint>

#include "engine/job_status.h"
#include "platform/relaxed.h"

namespace zebnet::engine {

// How the run tells the host what happens (the job's progress callback).
class Notifier {
 public:
  // The host's answer: nonzero to go on, 0 to stop the job.
  virtual int32_t notify(uint32_t code, uintptr_t param) = 0;

 protected:
  ~Notifier() = default;
};

class Notifications {
 public:
  Notifications(JobStatus& status, Notifier& notifier) noexcept
      : status_(status), notifier_(notifier) {}
  Notifications(const Notifications&) = delete;
  Notifications& operator=(const Notifications&) = delete;

  // Tells the host `code` with `param`; `code` becomes the object's state.
  // The host's answer, kept as continueFlag().
  int32_t raiseNotification(uint32_t code, uintptr_t param);
  // Tells the host `code` with `param` without making it the object's
  // state (a note beside what the job is doing); the answer kept as well.
  int32_t notifyHost(uint32_t code, uintptr_t param);

  // The host's last answer (1 before any): 0 when it asked the job to stop.
  [[nodiscard]] uint32_t continueFlag() const noexcept { return continueFlag_; }
  [[nodiscard]] bool hostGoesOn() const noexcept { return continueFlag_ != 0; }
  // A new run starts with the host's consent.
  void resetAnswer() noexcept { continueFlag_ = 1; }

 private:
  JobStatus& status_;
  Notifier& notifier_;
  Relaxed<uint32_t> continueFlag_{1};
};

}  // namespace zebnet::engine
