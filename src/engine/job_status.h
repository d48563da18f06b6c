// The outcome of a job as the host sees it: the error code and the message
// that explains it.  Host threads read both while the worker writes them, so
// the code is a relaxed atomic and the text is written under a lock; the
// text lives here for the life of the download object, because the queries
// hand out pointers to it.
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
