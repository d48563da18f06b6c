// A thread whose end can be waited for with a time-out (it is a Waitable that
// becomes signalled for good when the thread function returns).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "platform/clock.h"

namespace zebnet::platform {

class Thread final : public Waitable {
 public:
  // Starts body at once.  Returns null with the error in GetLastError() when
  // the thread cannot be created.
  [[nodiscard]] static std::unique_ptr<Thread> create(std::function<void()> body);
  // Joins; only destroy a Thread whose end a wait has reported, or which
  // is known to finish.
  ~Thread() override;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  [[nodiscard]] uint32_t id() const noexcept { return id_; }
  [[nodiscard]] bool ended() const noexcept;

  [[nodiscard]] int waitFd() const noexcept override { return endFd_; }
  void consumeSignal() noexcept override {}

 private:
  Thread() = default;
  int endFd_ = -1;
  uint32_t id_ = 0;
  std::thread thread_;
};

// Kernel thread id of the calling thread.
[[nodiscard]] uint32_t currentThreadId() noexcept;

}  // namespace zebnet::platform
