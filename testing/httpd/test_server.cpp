/*
 * Runs an HTTP server on loopback with one acceptor thread and one thread per client connection.
 * Each connection thread passes Impl to serveConnection as its ConnectionHost; beginRequest logs a
 * request and copies its file and faults into a context, so later changes to the maps do not touch
 * an answer in progress. stateMutex guards what tests configure and read back, connectionsMutex
 * the connection list. Teardown sets the stop flag, wakes and joins the acceptor, shuts the open
 * sockets down and joins the connection threads, in that order.
 */
#include "httpd/test_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <list>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "httpd/connection.h"
#include "httpd/socket.h"
#include "httpd/stop_signal.h"

namespace zebnet::httpd {

struct TestServer::Impl final : ConnectionHost {
  struct Connection {
    uint64_t id = 0;
    UniqueFd fd;  // guarded by connectionsMutex; reset by the connection thread at its end
    std::thread thread;
    bool finished = false;  // guarded by connectionsMutex
  };

  Impl();
  ~Impl() override;

  RequestContext beginRequest(const ParsedRequest& request, uint64_t connectionId) override;
  void countBodyBytes(int64_t delta) override {
    bodyBytes.fetch_add(static_cast<uint64_t>(delta), std::memory_order_relaxed);  // wraps for < 0
  }
  StopSignal& stopSignal() override { return stop; }

  // Turns the answer into Faults::statusAfterGood's status once the path has
  // had its good answers, or counts this one; with stateMutex held.
  void applyStatusAfterGood(const std::string& path, RequestContext& context);
  // Serves the replaced version of Faults::Versions once its count is
  // reached, or counts this answer; with stateMutex held.
  void applyReplacement(const std::string& path, RequestContext& context);
  void acceptLoop();
  void startConnection(UniqueFd fd);
  void reapFinished();
  void wakeAcceptor();

  uint16_t port = 0;
  UniqueFd listener;
  UniqueFd wakeRead;
  UniqueFd wakeWrite;
  StopSignal stop;
  std::atomic<uint64_t> bodyBytes{0};
  std::atomic<uint64_t> defaultRate{0};

  mutable std::mutex stateMutex;  // files, faults, counters and the log
  std::map<std::string, FileSpec, std::less<>> files;
  std::map<std::string, Faults, std::less<>> pathFaults;
  // Keyed by path and request number, counted from 1; an entry here replaces the path's own faults
  // whole, with no merging of fields.
  std::map<std::pair<std::string, uint32_t>, Faults> requestFaults;
  std::map<std::string, uint32_t, std::less<>> requestCounts;
  std::map<std::string, uint32_t, std::less<>> goodAnswers;  // for Faults::statusAfterGood
  std::map<std::string, uint32_t, std::less<>> fileAnswers;  // for Faults::Versions
  std::vector<RequestRecord> records;

  std::mutex connectionsMutex;
  std::list<Connection> connections;  // a list: each thread keeps a pointer to its entry
  uint64_t nextConnectionId = 1;      // acceptor thread only

  std::thread acceptor;
};

TestServer::Impl::Impl() {
  listener = listenOnLoopback(port);
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe2");
  }
  wakeRead.reset(pipeFds[0]);
  wakeWrite.reset(pipeFds[1]);
  // Comes last because the loop polls the listener and the pipe at once. A throw from pipe2 also
  // leaves no running thread, whose destruction while joinable would terminate the process.
  acceptor = std::thread([this] { acceptLoop(); });
}

TestServer::Impl::~Impl() {
  // The flag must be set before the wake byte: an acceptor woken with the flag still clear would
  // go back to poll. Joining it next means no entry is added during the walk below.
  stop.stop();
  wakeAcceptor();
  acceptor.join();
  {
    // Ends blocking sends and receives at once; the threads close their sockets.
    const std::lock_guard lock(connectionsMutex);
    for (Connection& connection : connections) {
      // An ended thread has already reset its fd, hence the check. shutdown leaves the descriptor
      // open for a thread still using it, so its number cannot be reused under that thread.
      if (connection.fd.valid()) ::shutdown(connection.fd.get(), SHUT_RDWR);
    }
  }
  // No thread adds entries any more, and each thread only touches its own entry's
  // fd and flag under the mutex, so the list can be walked without it.
  for (Connection& connection : connections) connection.thread.join();
}

void TestServer::Impl::wakeAcceptor() {
  const char byte = 1;
  (void)!::write(wakeWrite.get(), &byte, 1);
}

void TestServer::Impl::acceptLoop() {
  while (!stop.stopped()) {
    // Waits without a timeout; the byte from wakeAcceptor ends the wait at teardown. After EINTR
    // revents still holds these zeros, so the pass reaches the continue below.
    pollfd entries[2] = {{listener.get(), POLLIN, 0}, {wakeRead.get(), POLLIN, 0}};
    if (::poll(entries, 2, -1) < 0 && errno != EINTR) break;
    if (stop.stopped()) break;
    if ((entries[0].revents & POLLIN) == 0) continue;
    UniqueFd fd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd.valid()) {
      // Out of descriptors or a connection reset before we took it: try again
      // shortly rather than spinning.
      if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED) {
        (void)stop.sleepFor(std::chrono::milliseconds(10));
      }
      continue;
    }
    reapFinished();
    startConnection(std::move(fd));
  }
}

// The lock covers the whole set-up, so a client that ends at once waits at connectionsMutex until
// its std::thread is stored, and pop_back removes this very entry if the thread cannot start.
void TestServer::Impl::startConnection(UniqueFd fd) {
  const std::lock_guard lock(connectionsMutex);
  Connection& connection = connections.emplace_back();
  connection.id = nextConnectionId++;
  connection.fd = std::move(fd);
  const int rawFd = connection.fd.get();
  try {
    connection.thread = std::thread([this, &connection, rawFd] {
      try {
        serveConnection(rawFd, connection.id, *this);
      } catch (...) {
        // Out of memory for one client's buffers: drop that client, keep serving.
      }
      // Closing and flagging under one lock means the destructor sees either an open socket or
      // none, not a number already closed.
      const std::lock_guard done(connectionsMutex);
      connection.fd.reset();
      connection.finished = true;
    });
  } catch (const std::system_error&) {
    connections.pop_back();  // no thread to be had: refuse this client by closing
  }
}

// Moves ended entries to a local list and joins them after the lock is released, so other
// connections can finish meanwhile. Splicing relinks nodes without moving the objects, so the
// threads' references stay valid.
void TestServer::Impl::reapFinished() {
  std::list<Connection> finished;
  {
    const std::lock_guard lock(connectionsMutex);
    for (auto it = connections.begin(); it != connections.end();) {
      // Taken before the splice, which moves the node into the other list, where ++it would then
      // walk.
      const auto next = std::next(it);
      if (it->finished) finished.splice(finished.end(), connections, it);
      it = next;
    }
  }
  for (Connection& connection : finished) connection.thread.join();
}

// Counts answers for the path, or across everything sharing groupAnswers. With replaceAfter 2 the
// first two requests see own as 0 and 1 and get the stored file; the third sees 2 and gets seed +
// 1. Just the context's copy changes, so later answers get the same replacement, not a further
// one.
void TestServer::Impl::applyReplacement(const std::string& path, RequestContext& context) {
  const Faults::Versions& versions = context.faults.versions;
  if (!context.file || versions.replaceAfter == 0) return;
  uint32_t own = 0;
  uint32_t& counted = fileAnswers[path];
  if (versions.groupAnswers) {
    own = versions.groupAnswers->fetch_add(1);
  } else {
    own = counted++;
  }
  if (own >= versions.replaceAfter) {
    context.file->seed += 1;
    // Signed arithmetic lets a negative sizeDelta go below zero before the clamp: size 100 with
    // delta -500 gives -400, then 1.
    const int64_t size = static_cast<int64_t>(context.file->size) + versions.sizeDelta;
    context.file->size = static_cast<uint64_t>(std::max<int64_t>(size, 1));
  }
}

// With goodAnswers 2, two good answers raise the counter to 2, and the next request gets the
// configured status. An answer counts as good when the file exists and no status, redirect or raw
// response fault applies.
void TestServer::Impl::applyStatusAfterGood(const std::string& path, RequestContext& context) {
  Faults& faults = context.faults;
  if (faults.statusAfterGood.status == 0) return;
  uint32_t& good = goodAnswers[path];
  if (good >= faults.statusAfterGood.goodAnswers) {
    faults.status = faults.statusAfterGood.status;
    return;
  }
  if (context.file && faults.status == 0 && faults.redirectTo.empty() &&
      faults.rawResponse.empty()) {
    ++good;
  }
}

// Holds stateMutex throughout, so request numbers, log order and the per-path counters agree
// across connections. Unknown paths are numbered and logged as well; their context just has no
// file.
RequestContext TestServer::Impl::beginRequest(const ParsedRequest& request, uint64_t connectionId) {
  RequestContext context;
  const std::lock_guard lock(stateMutex);
  const uint32_t number = ++requestCounts[request.path];
  RequestRecord& record = records.emplace_back();
  record.method = request.method;
  record.target = request.target;
  record.headers = request.headers;
  record.connectionId = connectionId;
  record.requestNumber = number;
  record.hasRange = request.hasRange;
  record.rangeStart = request.range.start;
  record.rangeEnd = request.range.end;

  if (const auto it = requestFaults.find({request.path, number}); it != requestFaults.end()) {
    context.faults = it->second;
  } else if (const auto pathIt = pathFaults.find(request.path); pathIt != pathFaults.end()) {
    context.faults = pathIt->second;
  }
  if (const auto it = files.find(request.path); it != files.end()) context.file = it->second;
  applyStatusAfterGood(request.path, context);
  applyReplacement(request.path, context);
  context.rateLimit = context.faults.rateLimit != 0 ? context.faults.rateLimit
                                                    : defaultRate.load(std::memory_order_relaxed);
  return context;
}

TestServer::TestServer() : impl_(std::make_unique<Impl>()) {}

TestServer::~TestServer() = default;

uint16_t TestServer::port() const { return impl_->port; }

std::string TestServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + std::string(path);
}

void TestServer::addFile(std::string path, uint64_t size, uint32_t seed) {
  const std::lock_guard lock(impl_->stateMutex);
  impl_->files.insert_or_assign(std::move(path), FileSpec{size, seed});
}

void TestServer::removeFile(const std::string& path) {
  const std::lock_guard lock(impl_->stateMutex);
  impl_->files.erase(path);
}

void TestServer::setFaults(std::string path, Faults faults) {
  const std::lock_guard lock(impl_->stateMutex);
  impl_->pathFaults.insert_or_assign(std::move(path), std::move(faults));
}

void TestServer::setFaultsForRequest(std::string path, uint32_t n, Faults faults) {
  const std::lock_guard lock(impl_->stateMutex);
  impl_->requestFaults.insert_or_assign({std::move(path), n}, std::move(faults));
}

void TestServer::clearFaults() {
  const std::lock_guard lock(impl_->stateMutex);
  impl_->pathFaults.clear();
  impl_->requestFaults.clear();
}

std::vector<RequestRecord> TestServer::log() const {
  const std::lock_guard lock(impl_->stateMutex);
  return impl_->records;
}

// Resetting the counters with the log makes a path's next request number 1 again, so faults set
// for request 1 apply anew. A shared groupAnswers count and the body byte total run on.
void TestServer::clearLog() {
  const std::lock_guard lock(impl_->stateMutex);
  impl_->records.clear();
  impl_->requestCounts.clear();
  impl_->goodAnswers.clear();
  impl_->fileAnswers.clear();
}

uint64_t TestServer::bodyBytesSent() const {
  return impl_->bodyBytes.load(std::memory_order_relaxed);
}

void TestServer::setDefaultRateLimit(uint64_t bytesPerSecond) {
  impl_->defaultRate.store(bytesPerSecond, std::memory_order_relaxed);
}

}  // namespace zebnet::httpd
