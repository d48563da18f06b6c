#include "signals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace zebnet::zebget {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The handler can reach only globals; they belong to the one live SignalCatcher.
volatile sig_atomic_t gCaught = 0;
int gPipe[2] = {-1, -1};
struct sigaction gPrevious[std::size(kSignals)];

extern "C" void onSignal(int signo) {
  const int savedErrno = errno;
  if (gCaught == 0) gCaught = signo;
  const char byte = 1;
  // A full pipe already wakes the main thread, so a failed write loses nothing.
  [[maybe_unused]] const ssize_t n = ::write(gPipe[1], &byte, 1);
  errno = savedErrno;
}

}  // namespace

SignalCatcher::SignalCatcher() {
  gCaught = 0;
  if (::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) gPipe[0] = gPipe[1] = -1;
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    sigaction(kSignals[i], &action, &gPrevious[i]);
  }
}

SignalCatcher::~SignalCatcher() {
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &gPrevious[i], nullptr);
  for (int& fd : gPipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

bool SignalCatcher::wait(int timeoutMs) {
  if (gPipe[0] < 0) {
    ::usleep(static_cast<useconds_t>(timeoutMs) * 1000);
    return gCaught != 0;
  }
  pollfd pfd{gPipe[0], POLLIN, 0};
  if (::poll(&pfd, 1, timeoutMs) > 0) {
    char drain[64];
    while (::read(gPipe[0], drain, sizeof drain) > 0) {
    }
  }
  return gCaught != 0;
}

int SignalCatcher::caught() const { return gCaught; }

}  // namespace zebnet::zebget
