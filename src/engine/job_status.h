// What host threads read of a job while its worker runs: the state, the
// lengths and speeds, and the outcome, the error code with the message that
// explains it.  The figures are relaxed atomics; the text is written under a
// lock and lives here for the life of the download object, because the
// queries hand out pointers to it.
//
// A failure is written in one step, code and text together, so no path can
// leave a code without its explanation or a text that names another code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "diag/messages.h"
#include "platform/relaxed.h"

namespace zebnet::engine {

inline constexpr uint32_t kMessageMax = 512;  // bytes of message text

class JobStatus {
 public:
  // ---- the figures of the run, written by the worker ----
  // The last notification raised (0 at the start of a run).
  Relaxed<uint32_t> state;
  // The file's length in effect, the bytes present and those already there
  // when the run resumed.  Written under the run's lock, and read under it
  // while a job holds one.
  Relaxed<uint64_t> contentLength;
  Relaxed<uint64_t> receivedLength;
  Relaxed<uint64_t> resumedLength;
  // The ten-second speed, its smoothed form for the host, and the average of
  // the run.
  Relaxed<uint32_t> currentSpeed;
  Relaxed<uint32_t> reportedSpeed;
  Relaxed<uint32_t> averageSpeed;

  // ---- the outcome ----
  // The code and its text.  Every text ends in the code: the message's own
  // arguments come first, the code is supplied as its last number.  A text
  // that names the target path is cut at kMessageMax bytes.
  template <typename... Args>
  void fail(int32_t code, diag::Msg msg, Args... args) noexcept {
    write(code, msg, args..., code);
  }
  // Code 0 and the success text.
  void succeed() noexcept;
  // The code alone, for the one place that mirrors a request's outcome into
  // it before deciding whether there is anything to explain.
  void recordCode(int32_t code) noexcept { code_ = code; }

  [[nodiscard]] int32_t code() const noexcept { return code_; }
  [[nodiscard]] bool failed() const noexcept { return code_ != 0; }
  // A failure as written: its code and its text, kept to be written again.
  struct Failure {
    int32_t code = 0;  // 0: none
    std::string text;
  };
  // The failure written now (code 0 when the status holds none).
  [[nodiscard]] Failure current() const;
  // Writes a kept failure again, code and text together.
  void restore(const Failure& failure) noexcept;

  // The GBK text; the pointer stays valid as long as the status.
  [[nodiscard]] const char* message() const noexcept { return message_; }
  // The text in UTF-16, converted afresh at each call.
  [[nodiscard]] const char16_t* wideMessage() noexcept;

  // A copy of the text, taken under the writers' lock.
  [[nodiscard]] std::string messageCopy() const;

  // Gives `edit(text, capacity)` the text under the writers' lock, to add to
  // it (the run summary); text[capacity] is the terminator's place.
  template <typename Edit>
  void withMessage(Edit&& edit) {
    std::lock_guard<std::mutex> guard(mutex_);
    edit(message_, static_cast<size_t>(kMessageMax));
  }

 private:
  void write(int32_t code, diag::Msg msg, ...) noexcept;

  Relaxed<int32_t> code_;
  // Serialises the writers of the text: a refused start on a host thread
  // rewrites it while a running job's worker may be writing it too.
  mutable std::mutex mutex_;
  char message_[kMessageMax + 1] = {};
  char16_t wide_[kMessageMax] = {};
};

}  // namespace zebnet::engine
