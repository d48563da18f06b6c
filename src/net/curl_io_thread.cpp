#include "net/curl_io_thread.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <system_error>

#include "net/curl_errors.h"
#include "net/curl_session.h"
#include "net/curl_transfer.h"
#include "net/curl_transfer_setup.h"
#include "net/errors.h"

namespace zebnet::net::curl {
namespace {

// How long a round may wait with nothing to do but commands (which wake the
// thread anyway).
constexpr int kIdlePollMs = 5000;

// How often running transfers are checked against a receive time-out of ms:
// a read that begins to wait does not wake the thread, so the check comes
// round at a fraction of the time-out and a time-out fires within
// ms + ms / 8.
// The I/O thread the calling thread is, if any.
thread_local IoThread* currentIoThread = nullptr;

// How often a thread waiting for a sibling's close looks for closes of its own.
constexpr auto kCloseServeInterval = std::chrono::milliseconds(1);

int checkIntervalMs(uint32_t ms) { return static_cast<int>(std::clamp<uint32_t>(ms / 8, 5, 500)); }

// The port of an IPv4 or IPv6 socket address, and its address as text.
bool describe(const sockaddr_storage& address, long& port, char* ip, socklen_t ipRoom) {
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    port = ntohs(v4.sin_port);
    return inet_ntop(AF_INET, &v4.sin_addr, ip, ipRoom) != nullptr;
  }
  if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    port = ntohs(v6.sin6_port);
    return inet_ntop(AF_INET6, &v6.sin6_addr, ip, ipRoom) != nullptr;
  }
  return false;
}

}  // namespace

std::unique_ptr<IoThread> IoThread::create(long maxHostConnections, uint32_t& error) {
  error = kOk;
  if (!ensureGlobalInit()) {
    error = kErrorInternal;
    return nullptr;
  }
  MultiPtr multi(curl_multi_init());
  if (!multi) {
    error = kErrorOutOfMemory;
    return nullptr;
  }
  // Separate TCP connections, never multiplexed streams, and this thread's
  // share of the per-host limit in effect when the session was opened.
  curl_multi_setopt(multi.get(), CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_NOTHING));
  curl_multi_setopt(multi.get(), CURLMOPT_MAX_HOST_CONNECTIONS, maxHostConnections);
  auto thread = std::make_unique<IoThread>(Token{}, std::move(multi));
  try {
    thread->thread_ = std::thread([self = thread.get()] { self->run(); });
  } catch (const std::system_error& e) {
    error = static_cast<uint32_t>(e.code().value());
    return nullptr;
  }
  return thread;
}

IoThread::IoThread(Token, MultiPtr multi) : multi_(std::move(multi)) {}

IoThread::~IoThread() { stop(); }

bool IoThread::post(Command command) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (ended_) return false;
    queue_.push_back(std::move(command));
  }
  curl_multi_wakeup(multi_.get());
  return true;
}

void IoThread::start(std::shared_ptr<Transfer> request) {
  // A thread that has ended belongs to a closed session, whose requests are
  // closed too; nothing waits for this send any more.
  static_cast<void>(post(Command{Op::kStart, std::move(request)}));
}

void IoThread::resume(std::shared_ptr<Transfer> request) {
  static_cast<void>(post(Command{Op::kResume, std::move(request)}));
}

void IoThread::close(std::shared_ptr<Transfer> request) {
  if (onThisThread()) {
    closeRequest(request);
    return;
  }
  std::promise<void> closed;
  std::future<void> reported = closed.get_future();
  if (post(Command{Op::kClose, request, &closed})) {
    IoThread* const here = currentIoThread;
    if (here == nullptr) {
      reported.wait();
      return;
    }
    while (reported.wait_for(kCloseServeInterval) != std::future_status::ready) {
      here->serveCloses();
    }
    return;
  }
  // The thread is ending: the close is done once it has let go of every
  // request.
  std::unique_lock<std::mutex> lock(mutex_);
  finishedCv_.wait(lock, [this] { return finished_; });
  lock.unlock();
  request->closed = true;
}

void IoThread::stop() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopRequested_ = true;
  }
  curl_multi_wakeup(multi_.get());
  if (thread_.joinable() && !onThisThread()) thread_.join();
}

curl_socket_t IoThread::openSocket(const curl_sockaddr& address) {
  // As libcurl would open it, but never inherited by a child process.
  const curl_socket_t socket =
      ::socket(address.family, address.socktype | SOCK_CLOEXEC, address.protocol);
  socketErrno_ = socket == CURL_SOCKET_BAD ? errno : 0;
  if (socket != CURL_SOCKET_BAD) sockets_.insert(socket);
  return socket;
}

int IoThread::closeSocket(curl_socket_t socket) {
  sockets_.erase(socket);
  return ::close(socket);
}

curl_socket_t IoThread::socketOf(CURL* easy) const {
  // libcurl tells the connection's ports and peer address (for a reused
  // connection too); the socket is the one of ours with the same.
  long localPort = 0;
  long remotePort = 0;
  char* remoteIp = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_LOCAL_PORT, &localPort) != CURLE_OK ||
      curl_easy_getinfo(easy, CURLINFO_PRIMARY_PORT, &remotePort) != CURLE_OK ||
      curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &remoteIp) != CURLE_OK || remoteIp == nullptr) {
    return CURL_SOCKET_BAD;
  }
  for (const curl_socket_t socket : sockets_) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    char ip[INET6_ADDRSTRLEN];
    long port = 0;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        !describe(address, port, ip, sizeof ip) || port != localPort) {
      continue;
    }
    length = sizeof address;
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        !describe(address, port, ip, sizeof ip) || port != remotePort ||
        std::strcmp(ip, remoteIp) != 0) {
      continue;
    }
    return socket;
  }
  return CURL_SOCKET_BAD;
}

// ---- the thread -----------------------------------------------------------

void IoThread::run() {
  threadId_.store(std::this_thread::get_id());
  currentIoThread = this;
  // A write to a connection the peer has closed must fail with EPIPE here,
  // not end the host process: SIGPIPE stays blocked on this thread.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  while (runCommands()) {
    int running = 0;
    curl_multi_perform(multi_.get(), &running);
    collectFinished();
    enforceReceiveTimeouts();
    deliverCompletions();
    curl_multi_poll(multi_.get(), nullptr, 0, pollTimeoutMs(), nullptr);
  }
  shutDown();
}

bool IoThread::runCommands() {
  std::vector<Command> batch;
  bool stopping = false;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    batch.swap(queue_);
    stopping = stopRequested_;
  }
  for (Command& command : batch) execute(command);
  return !stopping;
}

void IoThread::serveCloses() {
  std::vector<Command> closes;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // A start or resume of a request closed here finds it closed later.
    const auto firstOther = std::stable_partition(
        queue_.begin(), queue_.end(), [](const Command& c) { return c.op == Op::kClose; });
    closes.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(firstOther));
    queue_.erase(queue_.begin(), firstOther);
  }
  for (Command& command : closes) execute(command);
}

void IoThread::execute(Command& command) {
  Transfer& request = *command.request;
  switch (command.op) {
    case Op::kStart:
      startTransfer(command.request);
      break;
    case Op::kResume:
      // curl_easy_pause may hand the held-back data to the write callback
      // at once; that is fine here, outside every other libcurl call.
      if (!request.closed && request.takeResume()) curl_easy_pause(request.easy(), CURLPAUSE_CONT);
      break;
    case Op::kClose:
      closeRequest(command.request);
      command.closed->set_value();
      break;
  }
}

void IoThread::startTransfer(const std::shared_ptr<Transfer>& request) {
  if (request->closed) return;
  requests_.emplace(request.get(), request);
  detach(*request);  // a request sent again after its earlier transfer ended
  curl_easy_reset(request->easy());
  const CURLcode setup = configureTransfer(*request);
  if (setup != CURLE_OK) {
    request->fail(setup == CURLE_OUT_OF_MEMORY ? kErrorOutOfMemory : kErrorInternal);
    return;
  }
  request->transferStarting(request->session().receiveTimeoutMs());
  const CURLMcode added = curl_multi_add_handle(multi_.get(), request->easy());
  if (added != CURLM_OK) {
    request->fail(added == CURLM_OUT_OF_MEMORY ? kErrorOutOfMemory : kErrorInternal);
    return;
  }
  request->inMulti = true;
}

void IoThread::closeRequest(const std::shared_ptr<Transfer>& request) {
  if (request->closed) return;
  detach(*request);
  request->closed = true;
  requests_.erase(request.get());
}

void IoThread::detach(Transfer& request) {
  if (!request.inMulti) return;
  curl_multi_remove_handle(multi_.get(), request.easy());
  request.inMulti = false;
}

void IoThread::collectFinished() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    // The message dies with the removal of its handle: copy what is needed.
    CURL* easy = message->easy_handle;
    const CURLcode result = message->data.result;
    char* owner = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &owner);
    auto* request = reinterpret_cast<Transfer*>(owner);
    if (request == nullptr || requests_.count(request) == 0) {
      curl_multi_remove_handle(multi_.get(), easy);
      continue;
    }
    request->transferDone(result);
    detach(*request);
  }
}

void IoThread::enforceReceiveTimeouts() {
  const SteadyClock::time_point now = SteadyClock::now();
  for (const auto& [key, request] : requests_) {
    if (request->inMulti && request->receiveTimedOut(now)) {
      detach(*request);  // the connection is dropped with the transfer
      request->fail(kErrorTimeout);
    }
  }
}

void IoThread::deliverCompletions() {
  std::vector<std::pair<std::shared_ptr<Transfer>, uint32_t>> ready;
  for (const auto& [key, request] : requests_) {
    if (auto completion = request->takeCompletion()) ready.emplace_back(request, *completion);
  }
  // A sink may close any request, one further down this list included.
  for (const auto& [request, error] : ready) {
    if (!request->closed) request->notify(error);
  }
}

int IoThread::pollTimeoutMs() {
  int timeout = kIdlePollMs;
  const SteadyClock::time_point now = SteadyClock::now();
  for (const auto& [key, request] : requests_) {
    if (!request->inMulti || request->receiveTimeoutMs() == 0) continue;
    timeout = std::min(timeout, checkIntervalMs(request->receiveTimeoutMs()));
    if (const auto deadline = request->receiveDeadline()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - now).count();
      timeout = std::min(timeout, static_cast<int>(std::max<decltype(left)>(left, 0)));
    }
  }
  return timeout;
}

void IoThread::shutDown() {
  std::vector<Command> rest;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    ended_ = true;
    rest.swap(queue_);
  }
  // Closes still get their report; nothing new is started.
  for (Command& command : rest) {
    if (command.op == Op::kClose) execute(command);
  }
  for (const auto& [key, request] : requests_) detach(*request);
  requests_.clear();
  {
    std::lock_guard<std::mutex> guard(mutex_);
    finished_ = true;
  }
  finishedCv_.notify_all();
}

}  // namespace zebnet::net::curl
