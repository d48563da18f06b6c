#include "platform/thread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <new>
#include <system_error>

#include "platform/last_error.h"

namespace zebnet::platform {
namespace {

void markEnded(int fd) noexcept {
  // Written once and never read: the descriptor polls readable from now on,
  // so every later wait on the thread reports it at once.
  const uint64_t one = 1;
  while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::unique_ptr<Thread> Thread::create(std::function<void()> body) {
  std::unique_ptr<Thread> thread(new (std::nothrow) Thread());
  if (!thread) {
    SetLastError(kErrorOutOfMemory);
    return nullptr;
  }
  thread->endFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (thread->endFd_ < 0) {
    SetLastError(static_cast<uint32_t>(errno));
    return nullptr;
  }
  try {
    // The kernel id is known only inside the new thread; it reports it
    // before running the body, so id() is valid as soon as create returns
    // (callers post messages to that id right away).
    std::promise<uint32_t> started;
    std::future<uint32_t> startedId = started.get_future();
    const int endFd = thread->endFd_;
    thread->thread_ =
        std::thread([endFd, reported = std::move(started), run = std::move(body)]() mutable {
          reported.set_value(currentThreadId());
          run();
          markEnded(endFd);
        });
    thread->id_ = startedId.get();
  } catch (const std::system_error& e) {
    SetLastError(static_cast<uint32_t>(e.code().value()));
    return nullptr;
  } catch (const std::bad_alloc&) {
    SetLastError(kErrorOutOfMemory);
    return nullptr;
  }
  return thread;
}

Thread::~Thread() {
  if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) {
    // A thread that drops its own handle cannot join itself.  It runs on
    // detached and still marks its end on the descriptor, which therefore
    // stays open (one descriptor given up rather than a write to a number
    // that may belong to another file by then).
    thread_.detach();
    return;
  }
  if (thread_.joinable()) thread_.join();
  if (endFd_ >= 0) close(endFd_);
}

bool Thread::ended() const noexcept {
  pollfd pfd{endFd_, POLLIN, 0};
  int ready = 0;
  while ((ready = poll(&pfd, 1, 0)) < 0 && errno == EINTR) {
  }
  return ready > 0 && (pfd.revents & POLLIN) != 0;
}

uint32_t currentThreadId() noexcept { return static_cast<uint32_t>(gettid()); }

}  // namespace zebnet::platform
