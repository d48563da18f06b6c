#include "platform/curl_session.h"

#include "platform/curl_io_thread.h"

namespace zebnet::platform::curl {

Session::Session(Token, SessionSettings settings)
    : HandleObject(HandleKind::kSession), settings_(std::move(settings)) {}

std::shared_ptr<Session> Session::create(SessionSettings settings, size_t ioThreads) {
  auto session = std::make_shared<Session>(Token{}, std::move(settings));
  for (size_t i = 0; i < (ioThreads == 0 ? 1 : ioThreads); ++i) {
    std::unique_ptr<IoThread> thread = IoThread::create(session->settings_.maxHostConnections);
    if (!thread) return nullptr;  // the threads started so far end with the session
    session->threads_.push_back(std::move(thread));
  }
  return session;
}

Session::~Session() { stop(); }

IoThread& Session::assignThread() noexcept {
  const size_t n = nextThread_.fetch_add(1, std::memory_order_relaxed);
  return *threads_[n % threads_.size()];
}

bool Session::onIoThread() const noexcept {
  for (const auto& thread : threads_) {
    if (thread->onThisThread()) return true;
  }
  return false;
}

void Session::stop() {
  for (const auto& thread : threads_) thread->stop();
}

void Session::notify(HINTERNET handle, uintptr_t context, uint32_t status, void* info,
                     uint32_t infoLength) const {
  const InternetStatusCallback callback = callback_.load();
  if (callback != nullptr) callback(handle, context, status, info, infoLength);
}

}  // namespace zebnet::platform::curl
