// Ctrl-C handling by the self-pipe pattern: the handler only records the signal
// and writes one byte to a pipe; the main thread, which waits on that pipe between
// progress updates, cancels the job through the library. Nothing that is not
// async-signal-safe ever runs inside the handler.
#pragma once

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
  [[nodiscard]] bool wait(int timeoutMs);
  // The first signal caught, or 0.
  [[nodiscard]] int caught() const;
};

}  // namespace zebnet::zebget
