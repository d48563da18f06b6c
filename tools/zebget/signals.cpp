#include "signals.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <iterator>

namespace zebnet::zebget {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The handler can reach only globals; they belong to the one live SignalCatcher.
// With -j the signal arrives on whichever thread waits while the others read
// it: an atomic, lock-free so that the handler may touch it.
std::atomic<int> gCaught{0};
static_assert(std::atomic<int>::is_always_lock_free);
int gPipe[2] = {-1, -1};
struct sigaction gPrevious[std::size(kSignals)];

extern "C" void onSignal(int signo) {
  const int savedErrno = errno;
  int none = 0;
  gCaught.compare_exchange_strong(none, signo);
  const char byte = 1;
  // A full pipe already wakes the main thread, so a failed write loses nothing.
  [[maybe_unused]] const ssize_t n = ::write(gPipe[1], &byte, 1);
  errno = savedErrno;
}

[[nodiscard]] sigset_t caughtSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : kSignals) sigaddset(&set, s);
  return set;
}

}  // namespace

SignalCatcher::SignalCatcher() {
  gCaught.store(0);
  if (::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) gPipe[0] = gPipe[1] = -1;
  const sigset_t set = caughtSet();
  pthread_sigmask(SIG_BLOCK, &set, &previousMask_);
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    sigaction(kSignals[i], &action, &gPrevious[i]);
  }
}

SignalCatcher::~SignalCatcher() {
  // A signal still pending is delivered to our handler here, not to the default
  // action that is restored next.
  pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &gPrevious[i], nullptr);
  for (int& fd : gPipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

bool SignalCatcher::wait(int timeoutMs) {
  // The signals are let through only during this wait, on this thread.
  sigset_t open = previousMask_;
  for (const int s : kSignals) sigdelset(&open, s);
  const timespec timeout{timeoutMs / 1000, static_cast<long>(timeoutMs % 1000) * 1000000L};
  pollfd pfd{gPipe[0], POLLIN, 0};
  if (::ppoll(&pfd, gPipe[0] >= 0 ? 1 : 0, &timeout, &open) > 0) {
    char drain[64];
    while (::read(gPipe[0], drain, sizeof drain) > 0) {
    }
  }
  return gCaught.load() != 0;
}

int SignalCatcher::caught() const { return gCaught.load(); }

void SignalCatcher::wake() noexcept {
  if (gPipe[1] < 0) return;
  const char byte = 0;
  // As in the handler: a full pipe already wakes the waiter.
  [[maybe_unused]] const ssize_t n = ::write(gPipe[1], &byte, 1);
}

}  // namespace zebnet::zebget
