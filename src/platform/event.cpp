#include "platform/event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>

#include "platform/last_error.h"

namespace zebnet::platform {

std::unique_ptr<Event> Event::create() {
  // Not a semaphore: one read takes the whole count, so several sets before
  // a wait are consumed together and count as one.  Non-blocking, so a
  // reset of an event that is not set returns at once.
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) {
    SetLastError(static_cast<uint32_t>(errno));
    return nullptr;
  }
  std::unique_ptr<Event> event(new (std::nothrow) Event(fd));
  if (!event) {
    close(fd);
    SetLastError(kErrorOutOfMemory);
  }
  return event;
}

Event::~Event() {
  if (fd_ >= 0) close(fd_);
}

void Event::Set() noexcept {
  const uint64_t one = 1;
  // The only failure is a counter about to overflow, which is signalled
  // already; an interrupted write is retried.
  while (write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void Event::Reset() noexcept {
  uint64_t count = 0;
  // EAGAIN means the event was not set: nothing to clear.
  while (read(fd_, &count, sizeof count) < 0 && errno == EINTR) {
  }
}

bool Event::isSet() const noexcept {
  pollfd pfd{fd_, POLLIN, 0};
  int ready = 0;
  while ((ready = poll(&pfd, 1, 0)) < 0 && errno == EINTR) {
  }
  return ready > 0 && (pfd.revents & POLLIN) != 0;
}

}  // namespace zebnet::platform
