/*
 * An in-memory network client for tests: it answers requests from a scripted handler and reports
 * completions to the engine's event sink. Session and request objects are thin wrappers that pass
 * an id back to the client, which keeps the real state in states_ and log_ under mutex_. A request
 * is opened, sent, then read until the end; a send or a read that has to wait produces a
 * completion, which is delivered before the call returns or, in manual mode, queued for
 * deliverNext(). The handler and the sinks run with mutex_ released, so they may call back into
 * the client.
 */
#include "support/fake_net_client.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "net/errors.h"

namespace zebnet::testing {

namespace {

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// The first line whose name matches, ignoring case, wins, and only leading spaces are dropped:
// "Range:  bytes=5-" yields "bytes=5-". A missing header and one with a blank value both give an
// empty string.
std::string FakeNetRequest::header(const std::string& name) const {
  for (const std::string& line : spec.headerLines) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos || !sameName(std::string_view(line).substr(0, colon), name)) {
      continue;
    }
    const size_t start = line.find_first_not_of(' ', colon + 1);
    return start == std::string::npos ? std::string() : line.substr(start);
  }
  return {};
}

// ---- the objects the engine holds -------------------------------------------

class FakeNetClient::FakeRequest final : public net::Request {
 public:
  FakeRequest(FakeNetClient& client, int seq) : client_(client), seq_(seq) {}
  // Closing again after an explicit close() is normal here, so it is not counted as a bad close.
  // Because this calls into client_, the client must outlive its requests.
  ~FakeRequest() override { client_.close(seq_, false); }
  uint32_t send() override { return client_.send(seq_); }
  const net::ResponseHead* head() const override { return client_.head(seq_); }
  // SIZE_MAX sets no cap of the caller's own, leaving maxView_ and the buffered bytes as the
  // limits.
  net::ReadResult read() override { return client_.read(seq_, SIZE_MAX); }
  net::ReadResult readUpTo(size_t most) override { return client_.read(seq_, most); }
  void close() noexcept override { client_.close(seq_, true); }
  net::PeerAddress peer() const override { return client_.peer(seq_); }

 private:
  FakeNetClient& client_;
  int seq_;
};

// Holds only an id, which ties requests to their session; destroying it silences the session's
// requests but does not mark them closed, so they still count in openRequests().
class FakeNetClient::FakeSession final : public net::Session {
 public:
  FakeSession(FakeNetClient& client, int id) : client_(client), id_(id) {}
  ~FakeSession() override { client_.closeSession(id_); }
  net::OpenResult open(const net::Target& target, const net::RequestSpec& spec,
                       net::EventSink& sink) override {
    return client_.open(id_, target, spec, sink);
  }

 private:
  FakeNetClient& client_;
  int id_;
};

// ---- scripting and observation ----------------------------------------------

FakeNetClient::FakeNetClient()
    : handler_([](const FakeNetRequest&) { return FakeNetResponse{}; }) {}

FakeNetClient::~FakeNetClient() = default;

void FakeNetClient::setHandler(Handler handler) {
  std::lock_guard<std::mutex> guard(mutex_);
  handler_ = std::move(handler);
}

// Takes no lock itself, since setHandler() locks mutex_ and a second lock on the same thread would
// deadlock.
void FakeNetClient::respondAlways(const FakeNetResponse& response) {
  setHandler([response](const FakeNetRequest&) { return response; });
}

void FakeNetClient::failOpens(OpenRule rule) {
  std::lock_guard<std::mutex> guard(mutex_);
  openRules_.push_back(std::move(rule));
}

void FakeNetClient::setSessionError(uint32_t error) {
  locked([&] { sessionError_ = error; });
}
void FakeNetClient::setSetMaxConnsError(uint32_t error) {
  locked([&] { setMaxConnsError_ = error; });
}
void FakeNetClient::setMaxView(size_t bytes) {
  locked([&] { maxView_ = bytes; });
}
void FakeNetClient::setManual(bool manual) {
  locked([&] { manual_ = manual; });
}

size_t FakeNetClient::queuedCompletions() const {
  return locked([&] { return queue_.size(); });
}
std::vector<FakeNetRequest> FakeNetClient::requests() const {
  return locked([&] { return log_; });
}
size_t FakeNetClient::requestCount() const {
  return locked([&] { return log_.size(); });
}
int FakeNetClient::sendCount() const {
  return locked([&] { return sends_; });
}
int FakeNetClient::readCount() const {
  return locked([&] { return reads_; });
}
int FakeNetClient::openSessions() const {
  return locked([&] { return openSessions_; });
}
int FakeNetClient::badCloses() const {
  return locked([&] { return badCloses_; });
}
std::vector<net::SessionSettings> FakeNetClient::sessions() const {
  return locked([&] { return sessions_; });
}
std::vector<uint32_t> FakeNetClient::maxConnsSets() const {
  return locked([&] { return maxConnsSets_; });
}
uint32_t FakeNetClient::maxConnsPerServer() const {
  return locked([&] { return maxConns_; });
}
// Closed requests keep their entry in states_, so the open flag has to be tested; the size of the
// map would count them too.
int FakeNetClient::openRequests() const {
  return locked([&] {
    return static_cast<int>(
        std::count_if(states_.begin(), states_.end(), [](const auto& s) { return s.second.open; }));
  });
}

FakeNetRequest FakeNetClient::request(size_t seq) const {
  std::lock_guard<std::mutex> guard(mutex_);
  return seq < log_.size() ? log_[seq] : FakeNetRequest{};
}

bool FakeNetClient::deliverNext() {
  Delivery next;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (queue_.empty()) return false;
    next = queue_.front();
    queue_.pop_front();
    // The head becomes visible before the sink is called, so the sink can already use head()
    // inside completed().
    if (next.headIn) states_[next.seq].headIn = true;
  }
  deliver({next});
  return true;
}

// ---- net::HttpClient ----------------------------------------------------------

uint32_t FakeNetClient::setMaxConnsPerServer(uint32_t value) {
  std::lock_guard<std::mutex> guard(mutex_);
  // The injected error comes before the check of the value, and a refused value is neither stored
  // nor logged.
  if (setMaxConnsError_ != 0) return setMaxConnsError_;
  if (value == 0) return net::kErrorInvalidParameter;
  maxConns_ = value;
  maxConnsSets_.push_back(value);
  return net::kOk;
}

net::SessionResult FakeNetClient::openSession(const net::SessionSettings& settings) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Settings are logged even when the open fails. The id is the log's size after this push, so it
  // stays unique: if the first open fails, the next session gets id 2.
  sessions_.push_back(settings);
  if (sessionError_ != 0) return net::SessionResult{nullptr, sessionError_};
  ++openSessions_;
  return net::SessionResult{
      std::make_unique<FakeSession>(*this, static_cast<int>(sessions_.size())), net::kOk};
}

// ---- the requests (mutex_ taken here) ----------------------------------------

net::OpenResult FakeNetClient::open(int session, const net::Target& target,
                                    const net::RequestSpec& spec, net::EventSink& sink) {
  std::lock_guard<std::mutex> guard(mutex_);
  FakeNetRequest entry{static_cast<int>(log_.size()), target, spec};
  // Rules run in the order added, the first nonzero error wins, and they come before the
  // openable() check. They run with mutex_ held, so a rule must not call the client. A refused
  // open is not logged and its seq is reused, which keeps seq equal to the index in log_.
  for (const OpenRule& rule : openRules_) {
    if (const uint32_t error = rule(entry); error != 0) return net::OpenResult{nullptr, error};
  }
  if (!target.openable()) return net::OpenResult{nullptr, net::kErrorUnrecognizedScheme};
  states_[entry.seq] = State{.session = session, .sink = &sink};
  log_.push_back(entry);
  return net::OpenResult{std::make_unique<FakeRequest>(*this, entry.seq), net::kOk};
}

void FakeNetClient::closeSession(int session) {
  std::lock_guard<std::mutex> guard(mutex_);
  --openSessions_;
  // Nothing is reported for the session's requests any more.
  for (auto& [seq, state] : states_) {
    if (state.session == session) state.sink = nullptr;
  }
  // Completions already queued hold their own copy of the sink pointer, so clearing state.sink is
  // not enough; they must be removed as well.
  std::erase_if(queue_, [&](const Delivery& d) { return states_[d.seq].session == session; });
}

uint32_t FakeNetClient::send(int seq) {
  std::vector<Delivery> now;
  {
    std::unique_lock<std::mutex> guard(mutex_);
    if (!states_[seq].open) return net::kErrorInvalidHandle;
    if (states_[seq].answered) return net::kErrorIncorrectHandleState;
    ++sends_;
    // The entry and the handler are copied because both members may change while the lock is
    // released for the handler call.
    const FakeNetRequest entry = log_[seq];
    const Handler handler = handler_;
    guard.unlock();
    const FakeNetResponse response = handler(entry);
    guard.lock();
    State& state = states_[seq];
    // The request may have been closed while the handler ran, so its state is looked up and
    // checked again.
    if (!state.open) return net::kErrorInvalidHandle;
    if (response.syncSendError != 0) return response.syncSendError;
    // A silent answer counts as sent but yields no completion and leaves the request unanswered,
    // so a read still fails with kErrorIncorrectHandleState.
    if (response.silent) {
      log_[seq].sent = true;
      return net::kOk;
    }
    state.answered = true;
    state.response = response;
    // Clamped to the body: initial 100 with a 10-byte body buffers 10. After a failed send nothing
    // is buffered.
    if (response.sendError == 0) state.available = std::min(response.initial, response.body.size());
    log_[seq].sent = true;
    // A sendError travels only in the completion; send() itself still returns kOk.
    now = completeLocked(seq, response.sendError, response.sendError == 0);
  }
  deliver(now);
  return net::kOk;
}

net::ReadResult FakeNetClient::read(int seq, size_t most) {
  std::vector<Delivery> now;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    ++reads_;
    State& state = states_[seq];
    const FakeNetResponse& response = state.response;
    if (!state.open) return net::ReadResult::failed(net::kErrorInvalidHandle);
    if (!state.answered) return net::ReadResult::failed(net::kErrorIncorrectHandleState);
    if (response.sendError != 0) return net::ReadResult::failed(response.sendError);
    // Buffered bytes are returned at once, as a view into the stored body rather than a copy.
    if (state.readPos < state.available) {
      const size_t n = std::min({maxView_, most, state.available - state.readPos});
      const std::span<const char> view(response.body.data() + state.readPos, n);
      state.readPos += n;
      return net::ReadResult::data(view);
    }
    if (state.available < response.body.size()) {
      const size_t left = response.body.size() - state.available;
      // Each pending read buffers one more chunk for a later read to fetch. With a 10-byte body,
      // chunk 4 and nothing buffered at first, available goes 4, 8, 10; a chunk of 0 releases all
      // the rest at once.
      state.available += response.chunk == 0 ? left : std::min(response.chunk, left);
      now = completeLocked(seq, 0, false);
    } else if (response.stallAfterBody) {
      return net::ReadResult::pending();
    } else if (response.readError != 0) {
      return net::ReadResult::failed(response.readError);
    } else {
      return net::ReadResult::end();
    }
  }
  deliver(now);
  return net::ReadResult::pending();
}

const net::ResponseHead* FakeNetClient::head(int seq) const {
  std::lock_guard<std::mutex> guard(mutex_);
  const State& state = states_.at(seq);
  // Null until the completion of a successful send has gone out, so in manual mode a queued
  // completion does not reveal the head yet.
  if (!state.open || !state.headIn) return nullptr;
  return &state.response.head;
}

net::PeerAddress FakeNetClient::peer(int seq) const {
  std::lock_guard<std::mutex> guard(mutex_);
  const State& state = states_.at(seq);
  if (!state.open) return net::PeerAddress{net::kErrorInvalidHandle, {}};
  // Needs only the answer, not its delivery: unlike head(), this works while the completion is
  // still queued.
  if (!state.answered) return net::PeerAddress{net::kErrorIncorrectHandleState, {}};
  return state.response.peer;
}

void FakeNetClient::close(int seq, bool explicitly) {
  std::lock_guard<std::mutex> guard(mutex_);
  State& state = states_[seq];
  if (!state.open) {
    if (explicitly) ++badCloses_;
    return;
  }
  state.open = false;
  log_[seq].closed = true;
  // No completion of a closed request is delivered, queued or not.
  std::erase_if(queue_, [seq](const Delivery& d) { return d.seq == seq; });
}

// Call with mutex_ held, and pass the result to deliver() after releasing it. In manual mode the
// result is empty because the completion was queued.
std::vector<FakeNetClient::Delivery> FakeNetClient::completeLocked(int seq, uint32_t error,
                                                                   bool headIn) {
  const Delivery d{seq, states_[seq].sink, error, headIn};
  if (manual_ && d.sink != nullptr) {
    queue_.push_back(d);
    return {};
  }
  // The head is in from the moment its completion goes out.
  if (headIn) states_[seq].headIn = true;
  // The session is gone, so there is nobody to notify, and nothing is queued even in manual mode.
  if (d.sink == nullptr) return {};
  return {d};
}

// Must run without mutex_: a sink may start the next read from completed(), which locks it again.
void FakeNetClient::deliver(const std::vector<Delivery>& deliveries) {
  for (const Delivery& d : deliveries) d.sink->completed(d.error);
}

}  // namespace zebnet::testing
