#include "httpd/connection.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "httpd/pacer.h"
#include "httpd/socket.h"

namespace zebnet::httpd {
namespace {

constexpr size_t kMaxHeadBytes = 32 * 1024;
constexpr size_t kChunkBytes = 64 * 1024;
// Request bodies up to this size are read and dropped so the connection can be
// reused; a larger one ends the connection after the answer.
constexpr uint64_t kMaxSkippedBody = 1 << 20;
// How long a closing connection keeps reading so that the client's unread bytes do
// not turn our FIN into a reset that destroys the response it has not read yet.
constexpr auto kLingerTime = std::chrono::milliseconds(500);

// The line that opens a chunk of n bytes.
std::string chunkSizeLine(size_t n) {
  char line[32];
  const int length = std::snprintf(line, sizeof line, "%zx\r\n", n);
  return std::string(line, static_cast<size_t>(length));
}

class ConnectionLoop {
 public:
  ConnectionLoop(int fd, uint64_t connectionId, ConnectionHost& host)
      : fd_(fd), id_(connectionId), host_(host), stop_(host.stopSignal()), chunk_(kChunkBytes) {}

  void run() {
    while (!stop_.stopped() && serveOne()) {
    }
    closeGracefully();
  }

 private:
  // Returns false when the connection must end.
  bool serveOne() {
    ParseResult parsed = parseRequestHead(input_, kMaxHeadBytes);
    switch (parsed.status) {
      case ParseStatus::kIncomplete:
        return readMore();
      case ParseStatus::kTooLarge:
        (void)sendResponse(planRejection(431), RequestContext{});
        return false;
      case ParseStatus::kMalformed:
        (void)sendResponse(planRejection(400), RequestContext{});
        return false;
      case ParseStatus::kComplete:
        break;
    }
    input_.erase(0, parsed.consumed);
    ParsedRequest& request = parsed.request;
    if (request.bodyLength > kMaxSkippedBody) request.unframedBody = true;
    const RequestContext context = host_.beginRequest(request, id_);
    if (context.faults.neverAnswer) {
      holdSilently();
      return false;
    }
    const ResponsePlan plan = planResponse(request, context.file, context.faults);
    if (!request.unframedBody && !skipRequestBody(request.bodyLength)) return false;
    return sendResponse(plan, context) && !plan.closeAfter;
  }

  bool readMore() {
    char buffer[16 * 1024];
    const long got = receiveSome(fd_, buffer, sizeof buffer);
    if (got <= 0) return false;
    input_.append(buffer, static_cast<size_t>(got));
    return true;
  }

  // Sends nothing and keeps the connection until the client leaves or the
  // server stops; whatever the client sends meanwhile is read and dropped.
  void holdSilently() {
    char buffer[4096];
    while (!stop_.stopped()) {
      if (!waitReadable(fd_, 50)) continue;
      if (receiveSome(fd_, buffer, sizeof buffer) <= 0) return;
    }
  }

  bool skipRequestBody(uint64_t length) {
    while (length > 0) {
      if (input_.empty() && !readMore()) return false;
      const size_t take = static_cast<size_t>(std::min<uint64_t>(length, input_.size()));
      input_.erase(0, take);
      length -= take;
    }
    return true;
  }

  bool sendResponse(const ResponsePlan& plan, const RequestContext& context) {
    const Faults& faults = context.faults;
    if (faults.stallMs > 0 && faults.stallAfterBytes < 0 &&
        !stop_.sleepFor(std::chrono::milliseconds(faults.stallMs))) {
      return false;
    }
    // The head goes out on its own (no MSG_MORE): with a stall or a slow rate
    // after it, the client must see the headers at once.
    if (!sendHead(plan.head, faults.headTrickleMs)) return false;
    if (plan.bodyLength != 0 && !sendBody(plan, context)) return false;
    const bool dropped = faults.dropAfterBytes >= 0 &&
                         static_cast<uint64_t>(faults.dropAfterBytes) < plan.bodyLength;
    // A chunked body is ended by an empty chunk, unless it was cut.
    if (plan.chunked && plan.lastChunk && !dropped &&
        !sendAll(fd_, std::string_view("0\r\n\r\n"))) {
      return false;
    }
    if (faults.excessBodyBytes > 0 && plan.bodyLength != 0 && !dropped) {
      const std::string excess(static_cast<size_t>(faults.excessBodyBytes), '\xEE');
      if (!sendAll(fd_, excess)) return false;
    }
    return true;
  }

  bool sendHead(std::string_view head, uint32_t trickleMs) {
    if (trickleMs == 0) return sendAll(fd_, head);
    for (size_t k = 0; k < head.size(); ++k) {
      if (!sendAll(fd_, head.substr(k, 1))) return false;
      if (!stop_.sleepFor(std::chrono::milliseconds(trickleMs))) return false;
    }
    return true;
  }

  bool sendBody(const ResponsePlan& plan, const RequestContext& context) {
    const Faults& faults = context.faults;
    uint64_t limit = plan.bodyLength;
    if (faults.dropAfterBytes >= 0) {
      limit = std::min(limit, static_cast<uint64_t>(faults.dropAfterBytes));
    }
    const auto stallAt = static_cast<uint64_t>(std::max<int64_t>(0, faults.stallAfterBytes));
    bool stallPending = faults.stallMs > 0 && faults.stallAfterBytes >= 0 && stallAt <= limit;
    Pacer pacer(context.rateLimit, stop_);
    uint64_t position = 0;
    while (true) {
      if (stallPending && position == stallAt) {
        stallPending = false;
        if (!stop_.sleepFor(std::chrono::milliseconds(faults.stallMs))) return false;
        pacer.restart();
      }
      if (position >= limit) return true;
      uint64_t room = std::min<uint64_t>(kChunkBytes, limit - position);
      if (stallPending) room = std::min(room, stallAt - position);
      const size_t n = pacer.chunkSize(static_cast<size_t>(room));
      if (!pacer.acquire(n)) return false;
      fillBody(plan, position, chunk_.data(), n);
      // Counted before the send, so the count never trails what a client has
      // already received; corrected when the send fails.
      host_.countBodyBytes(static_cast<int64_t>(n));
      if (plan.chunked && !sendAll(fd_, chunkSizeLine(n))) {
        host_.countBodyBytes(-static_cast<int64_t>(n));
        return false;
      }
      size_t sent = 0;
      if (!sendAll(fd_, chunk_.data(), n, &sent)) {
        host_.countBodyBytes(-static_cast<int64_t>(n - sent));
        return false;
      }
      if (plan.chunked && !sendAll(fd_, std::string_view("\r\n"))) return false;
      position += n;
    }
  }

  void closeGracefully() {
    ::shutdown(fd_, SHUT_WR);
    const auto deadline = StopSignal::Clock::now() + kLingerTime;
    char buffer[4096];
    while (!stop_.stopped() && StopSignal::Clock::now() < deadline) {
      if (!waitReadable(fd_, 50)) continue;
      if (receiveSome(fd_, buffer, sizeof buffer) <= 0) return;
    }
  }

  const int fd_;
  const uint64_t id_;
  ConnectionHost& host_;
  StopSignal& stop_;
  std::string input_;
  std::vector<uint8_t> chunk_;
};

}  // namespace

void serveConnection(int fd, uint64_t connectionId, ConnectionHost& host) {
  setNoDelay(fd);
  ConnectionLoop(fd, connectionId, host).run();
}

}  // namespace zebnet::httpd
