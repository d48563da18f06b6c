#include "engine/job_status.h"

#include <algorithm>
#include <cstdarg>
#include <iterator>

#include "platform/bounded_format.h"
#include "platform/codepage.h"

namespace zebnet::engine {

void JobStatus::write(int32_t code, diag::Msg msg, ...) noexcept {
  std::lock_guard<std::mutex> guard(mutex_);
  code_ = code;
  va_list args;
  va_start(args, msg);
  // A text that does not fit leaves the room filled without a terminator,
  // so the last byte is closed in every case.  Texts of numbers alone are far
  // below the room and come out as a plain format would write them.
  (void)platform::boundedFormatV(message_, kMessageMax, diag::messageText(msg), args);
  va_end(args);
  message_[kMessageMax] = 0;
}

void JobStatus::succeed() noexcept { write(0, diag::Msg::kSuccess); }

JobStatus::Failure JobStatus::current() const {
  std::lock_guard<std::mutex> guard(mutex_);
  if (code_ == 0) return Failure{};
  return Failure{code_, message_};
}

void JobStatus::restore(const Failure& failure) noexcept {
  std::lock_guard<std::mutex> guard(mutex_);
  code_ = failure.code;
  const size_t n = std::min<size_t>(failure.text.size(), kMessageMax);
  std::copy_n(failure.text.data(), n, message_);
  message_[n] = 0;
}

std::string JobStatus::messageCopy() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return message_;
}

const char16_t* JobStatus::wideMessage() noexcept {
  std::lock_guard<std::mutex> guard(mutex_);
  platform::MultiByteToWideChar(message_, wide_, std::size(wide_));
  return wide_;
}

}  // namespace zebnet::engine
