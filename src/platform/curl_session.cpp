#include "platform/curl_session.h"

#include <algorithm>

#include "platform/curl_io_thread.h"

namespace zebnet::platform::curl {
namespace {

std::string hostKey(const Target& target) {
  return target.host + ":" + std::to_string(target.port);
}

}  // namespace

Session::Session(Token, SessionSettings settings)
    : HandleObject(HandleKind::kSession), settings_(std::move(settings)) {}

std::shared_ptr<Session> Session::create(SessionSettings settings, size_t maxThreads) {
  auto session = std::make_shared<Session>(Token{}, std::move(settings));
  // Each thread gets a share of at least one connection, and the shares add
  // up to the session's limit.
  const long limit = std::max(session->settings_.maxHostConnections, 1L);
  const size_t count = std::clamp<size_t>(maxThreads, 1, static_cast<size_t>(limit));
  session->shares_.resize(count);
  for (size_t i = 0; i < count; ++i) {
    session->shares_[i].connections = limit / static_cast<long>(count) +
                                      (static_cast<long>(i) < limit % static_cast<long>(count));
  }
  session->shares_[0].thread = IoThread::create(session->shares_[0].connections);
  if (!session->shares_[0].thread) return nullptr;
  session->started_ = 1;
  return session;
}

Session::~Session() { stop(); }

size_t Session::pickShareLocked(const std::string& host, bool spread) {
  const auto openFor = [&](size_t i) {
    const auto it = openPerHost_.find({host, i});
    return it == openPerHost_.end() ? size_t{0} : it->second;
  };
  // The least loaded started thread that has room for the host.
  size_t best = shares_.size();
  for (size_t i = 0; i < started_; ++i) {
    if (openFor(i) >= static_cast<size_t>(shares_[i].connections)) continue;
    if (best == shares_.size() || shares_[i].open < shares_[best].open) best = i;
  }
  if (best < shares_.size() && (shares_[best].open == 0 || !spread)) return best;
  if (started_ < shares_.size() && !stopped_) {
    // A thread that cannot be had now leaves the request to the others.
    shares_[started_].thread = IoThread::create(shares_[started_].connections);
    if (shares_[started_].thread) return started_++;
  }
  if (best < shares_.size()) return best;
  // The session's limit binds for this host: libcurl queues the request on
  // the thread whose share is least taken.
  best = 0;
  for (size_t i = 1; i < started_; ++i) {
    if (openFor(i) * static_cast<size_t>(shares_[best].connections) <
        openFor(best) * static_cast<size_t>(shares_[i].connections)) {
      best = i;
    }
  }
  return best;
}

IoThread& Session::assignThread(const Target& target) {
  const std::string host = hostKey(target);
  std::lock_guard<std::mutex> guard(mutex_);
  // Only TLS costs a core per few connections; plain transfers share a
  // thread as long as its share of the limit has room, since every further
  // thread adds wake-ups of its own.
  const size_t i = pickShareLocked(host, target.secure);
  ++shares_[i].open;
  ++openPerHost_[{host, i}];
  return *shares_[i].thread;
}

size_t Session::indexOfLocked(const IoThread& thread) const noexcept {
  for (size_t i = 0; i < started_; ++i) {
    if (shares_[i].thread.get() == &thread) return i;
  }
  return shares_.size();
}

void Session::releaseThread(const IoThread& thread, const Target& target) noexcept {
  std::lock_guard<std::mutex> guard(mutex_);
  const size_t i = indexOfLocked(thread);
  if (i == shares_.size()) return;
  if (shares_[i].open > 0) --shares_[i].open;
  const auto it = openPerHost_.find({hostKey(target), i});
  if (it != openPerHost_.end() && --it->second == 0) openPerHost_.erase(it);
}

size_t Session::threadCount() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return started_;
}

bool Session::onIoThread() const noexcept {
  std::lock_guard<std::mutex> guard(mutex_);
  for (size_t i = 0; i < started_; ++i) {
    if (shares_[i].thread->onThisThread()) return true;
  }
  return false;
}

void Session::stop() {
  // No thread starts after this, so the started ones can be ended without
  // the lock, which a status callback asking onIoThread() may need meanwhile.
  size_t count = 0;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopped_ = true;
    count = started_;
  }
  for (size_t i = 0; i < count; ++i) shares_[i].thread->stop();
}

void Session::notify(HINTERNET handle, uintptr_t context, uint32_t status, void* info,
                     uint32_t infoLength) const {
  const InternetStatusCallback callback = callback_.load();
  if (callback != nullptr) callback(handle, context, status, info, infoLength);
}

}  // namespace zebnet::platform::curl
