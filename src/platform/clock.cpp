#include "platform/clock.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>

#include "platform/last_error.h"

namespace zebnet::platform {
namespace {

// The most objects one wait accepts, as on the platform whose wait this
// mirrors; the engine waits on eleven.
constexpr uint32_t kMaxWaitObjects = 64;

[[nodiscard]] uint64_t monotonicMs() noexcept {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// Sleeps the whole duration even when signals interrupt it.
void sleepMs(uint64_t ms) noexcept {
  timespec left{static_cast<time_t>(ms / 1000u), static_cast<long>((ms % 1000u) * 1000000u)};
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
  }
}

class SystemClock final : public Clock {
 public:
  uint32_t GetTickCount() override { return static_cast<uint32_t>(monotonicMs()); }

  void Sleep(uint32_t ms) override {
    if (ms != kInfinite) {
      sleepMs(ms);
      return;
    }
    for (;;) sleepMs(uint64_t{1000} * 3600u);
  }

  uint32_t WaitForMultipleObjects(uint32_t count, Waitable* const* objects,
                                  uint32_t timeoutMs) override {
    return pollWaitables(count, objects, timeoutMs);
  }
};

uint32_t fail(uint32_t code) noexcept {
  SetLastError(code);
  return kWaitFailed;
}

}  // namespace

Clock& systemClock() noexcept {
  // Never destroyed: threads a host left running may still read the time
  // while the process runs its exit handlers.
  alignas(SystemClock) static unsigned char storage[sizeof(SystemClock)];
  static SystemClock* const clock = std::construct_at(reinterpret_cast<SystemClock*>(storage));
  return *clock;
}

uint32_t pollWaitables(uint32_t count, Waitable* const* objects, uint32_t timeoutMs) {
  if (count == 0 || count > kMaxWaitObjects || objects == nullptr) return fail(EINVAL);
  pollfd fds[kMaxWaitObjects];
  for (uint32_t i = 0; i < count; ++i) {
    if (objects[i] == nullptr) return fail(kErrorInvalidHandle);
    fds[i] = pollfd{objects[i]->waitFd(), POLLIN, 0};
  }

  const bool infinite = timeoutMs == kInfinite;
  const uint64_t deadline = monotonicMs() + timeoutMs;
  for (;;) {
    int sliceMs = -1;
    if (!infinite) {
      const uint64_t now = monotonicMs();
      const uint64_t left = now >= deadline ? 0 : deadline - now;
      sliceMs = static_cast<int>(std::min<uint64_t>(left, INT_MAX));
    }
    const int ready = poll(fds, count, sliceMs);
    if (ready < 0) {
      if (errno == EINTR) continue;  // the remaining time is worked out again
      return fail(static_cast<uint32_t>(errno));
    }
    if (ready == 0) {
      // A time-out longer than one poll can take runs in several rounds.
      if (!infinite && monotonicMs() >= deadline) return kWaitTimeout;
      continue;
    }
    for (uint32_t i = 0; i < count; ++i) {
      if ((fds[i].revents & POLLNVAL) != 0) return fail(EBADF);  // closed under the wait
      if ((fds[i].revents & (POLLERR | POLLIN | POLLHUP)) == POLLERR) return fail(EIO);
    }
    // Several objects may be signalled at once: the lowest index wins, and
    // only its signal is consumed, so the others are reported by later waits.
    for (uint32_t i = 0; i < count; ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP)) != 0) {
        objects[i]->consumeSignal();
        return kWaitObject0 + i;
      }
    }
  }
}

}  // namespace zebnet::platform
