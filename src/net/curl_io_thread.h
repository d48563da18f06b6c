// A thread that drives one libcurl multi handle: it runs the transfers of
// the requests assigned to it and reports their completions to their sinks.
//
// Other threads never touch the multi handle or a running easy handle: they
// post commands (start, resume a paused transfer, close) to a locked queue
// and wake the thread with curl_multi_wakeup.  The thread works in rounds:
// commands, curl_multi_perform, finished transfers, receive time-outs, then
// the completions that came of all that, and then curl_multi_poll.  Sinks
// are called only in the completion step, never from inside one of libcurl's
// own callbacks, so a sink may call any client operation, closing a request
// included.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "net/curl_raii.h"

namespace zebnet::net::curl {

class Transfer;

class IoThread {
 private:
  struct Token {
    explicit Token() = default;
  };

 public:
  // Null with the error set when the multi handle or the thread cannot be
  // had.  maxHostConnections: this thread's share of the
  // session's parallel connections to one host (libcurl queues transfers
  // beyond it).
  [[nodiscard]] static std::unique_ptr<IoThread> create(long maxHostConnections, uint32_t& error);
  IoThread(Token, MultiPtr multi);
  ~IoThread();
  IoThread(const IoThread&) = delete;
  IoThread& operator=(const IoThread&) = delete;

  void start(std::shared_ptr<Transfer> request);
  void resume(std::shared_ptr<Transfer> request);
  // Takes the request off the thread; returns once the thread has let go of
  // it, and no completion for it follows.  On the thread itself (from a
  // sink) the close happens at once.  From another I/O thread (a sink
  // closing a request of a sibling thread) the waiting thread goes on
  // serving closes posted to it, so two threads closing each other's
  // requests do not wait for each other.
  void close(std::shared_ptr<Transfer> request);
  // Ends the thread after the commands already posted; transfers still
  // running are dropped without completions.  Not on the thread itself.
  void stop();

  [[nodiscard]] bool onThisThread() const noexcept {
    return std::this_thread::get_id() == threadId_.load();
  }

  // libcurl opens and closes the sockets of this thread's connections
  // through these (thread only), so that a request can name the socket of
  // the connection it runs on, reused ones included.
  [[nodiscard]] curl_socket_t openSocket(const curl_sockaddr& address);
  int closeSocket(curl_socket_t socket);
  // The socket of the connection easy is on now; CURL_SOCKET_BAD if unknown.
  [[nodiscard]] curl_socket_t socketOf(CURL* easy) const;
  // The errno of the last socket this thread could not open (0: the last
  // one opened).  libcurl reports such a failure as a failed connect; the
  // transfer that ends on it tells a process out of descriptors apart from
  // a server that refuses (thread only).
  [[nodiscard]] int socketErrno() const noexcept { return socketErrno_; }

 private:
  enum class Op { kStart, kResume, kClose };
  struct Command {
    Op op;
    std::shared_ptr<Transfer> request;
    std::promise<void>* closed = nullptr;  // kClose: set once done
  };

  [[nodiscard]] bool post(Command command);
  void run();
  [[nodiscard]] bool runCommands();
  void execute(Command& command);
  // Runs the close commands waiting in the queue (thread only).
  void serveCloses();
  void startTransfer(const std::shared_ptr<Transfer>& request);
  void closeRequest(const std::shared_ptr<Transfer>& request);
  void detach(Transfer& request);
  void collectFinished();
  void enforceReceiveTimeouts();
  void deliverCompletions();
  [[nodiscard]] int pollTimeoutMs();
  void shutDown();

  // Before multi_: the multi handle's clean-up closes its sockets here.
  std::unordered_set<curl_socket_t> sockets_;
  int socketErrno_ = 0;
  MultiPtr multi_;
  std::atomic<std::thread::id> threadId_{};

  std::mutex mutex_;
  std::condition_variable finishedCv_;
  std::vector<Command> queue_;
  bool stopRequested_ = false;
  bool ended_ = false;     // no more commands are taken
  bool finished_ = false;  // the thread has let go of every request

  // The requests the thread knows (started and not closed); thread only.
  std::unordered_map<Transfer*, std::shared_ptr<Transfer>> requests_;
  std::thread thread_;
};

}  // namespace zebnet::net::curl
