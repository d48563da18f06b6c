// Ctrl-C handling by the self-pipe pattern: the handler only records the signal
// and writes one byte to a pipe; the main thread, which waits on that pipe between
// progress updates, cancels the job through the library. Nothing that is not
// async-signal-safe ever runs inside the handler.
//
// The signals are blocked while the catcher lives and let through only while the
// main thread waits (ppoll), so they never interrupt a system call of the library's
// threads, which inherit the blocked mask. Create the catcher before any thread.
#pragma once

#include <signal.h>

namespace zebnet::zebget {

class SignalCatcher {
 public:
  // Catches SIGINT, SIGTERM and SIGHUP until destroyed (one instance at a time).
  SignalCatcher();
  ~SignalCatcher();
  SignalCatcher(const SignalCatcher&) = delete;
  SignalCatcher& operator=(const SignalCatcher&) = delete;

  // Sleeps up to `timeoutMs`, less when a signal arrives; true when a signal has
  // been caught (in this wait or earlier).
  bool wait(int timeoutMs);
  // The first signal caught, or 0.
  [[nodiscard]] int caught() const;
  // Ends the current (or next) wait early without counting as a signal; safe
  // from any thread, so the library's callback can say that the job has ended.
  static void wake() noexcept;

 private:
  sigset_t previousMask_{};
};

}  // namespace zebnet::zebget
