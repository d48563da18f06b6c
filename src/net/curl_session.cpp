#include "net/curl_session.h"

#include <algorithm>
#include <string_view>

#include "net/curl_core_pool.h"
#include "net/curl_io_thread.h"
#include "net/curl_raii.h"
#include "net/curl_request.h"
#include "net/curl_transfer.h"
#include "net/errors.h"

namespace zebnet::net::curl {
namespace {

std::string hostKey(const Target& target) {
  return target.host + ":" + std::to_string(target.port);
}

// The request's own lines after the ones every request carries: the range,
// then the caller's lines, each cut at a CR or LF (empty pieces left out).
std::vector<std::string> requestLines(const RequestSpec& spec) {
  std::vector<std::string> lines;
  if (spec.range) {
    std::string range = "Range: bytes=" + std::to_string(spec.range->first) + "-";
    if (spec.range->last) range += std::to_string(*spec.range->last);
    lines.push_back(std::move(range));
    if (spec.ifRange) lines.push_back("If-Range: " + *spec.ifRange);
  }
  for (const std::string& text : spec.headerLines) {
    std::string_view rest(text);
    while (!rest.empty()) {
      const size_t end = rest.find_first_of("\r\n");
      const std::string_view line = rest.substr(0, end);
      if (!line.empty()) lines.emplace_back(line);
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  return lines;
}

}  // namespace

namespace {

// What a kept core's per-host limit must allow for a session asking
// `asked`: the session's own connections when it says how many, else its
// whole limit.  (The process-wide limit a session takes at open includes
// the headroom of the other jobs running at the time, which its own
// connections never use.)
[[nodiscard]] long neededConnections(const CoreSettings& asked) noexcept {
  if (asked.ownConnections == 0) return asked.maxHostConnections;
  return std::min(asked.maxHostConnections, static_cast<long>(asked.ownConnections));
}

}  // namespace

bool servesAlike(const CoreSettings& kept, const CoreSettings& asked) noexcept {
  return kept.agent == asked.agent && kept.connectTimeoutMs == asked.connectTimeoutMs &&
         kept.receiveTimeoutMs == asked.receiveTimeoutMs &&
         kept.tlsVerifyOff == asked.tlsVerifyOff && kept.caFile == asked.caFile &&
         kept.caDir == asked.caDir && kept.shareScope == asked.shareScope &&
         kept.proxy == asked.proxy && kept.keepConnections == asked.keepConnections &&
         kept.maxHostConnections >= neededConnections(asked);
}

SessionCore::SessionCore(Token, CoreSettings settings) : settings_(std::move(settings)) {}

SessionCore::Created SessionCore::create(CoreSettings settings, size_t maxThreads) {
  auto core = std::make_shared<SessionCore>(Token{}, std::move(settings));
  // Each thread gets a share of at least one connection, and the shares add
  // up to the session's limit.
  const long limit = std::max(core->settings_.maxHostConnections, 1L);
  const size_t count = std::clamp<size_t>(maxThreads, 1, static_cast<size_t>(limit));
  core->shares_.resize(count);
  for (size_t i = 0; i < count; ++i) {
    core->shares_[i].connections = limit / static_cast<long>(count) +
                                   (static_cast<long>(i) < limit % static_cast<long>(count));
  }
  uint32_t error = kOk;
  core->shares_[0].thread = IoThread::create(core->shares_[0].connections, error);
  if (!core->shares_[0].thread) return Created{nullptr, error};
  core->started_ = 1;
  return Created{std::move(core), kOk};
}

SessionCore::~SessionCore() { stop(); }

size_t SessionCore::pickShareLocked(const std::string& host, bool spread) {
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
    uint32_t error = kOk;
    shares_[started_].thread = IoThread::create(shares_[started_].connections, error);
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

IoThread& SessionCore::assignThread(const Target& target) {
  const std::string host = hostKey(target);
  std::lock_guard<std::mutex> guard(mutex_);
  // Only TLS costs a core per few connections; plain transfers share a
  // thread as long as its share of the limit has room, since every further
  // thread adds wake-ups of its own.
  const size_t i = pickShareLocked(host, target.secure());
  ++shares_[i].open;
  ++openPerHost_[{host, i}];
  return *shares_[i].thread;
}

size_t SessionCore::indexOfLocked(const IoThread& thread) const noexcept {
  for (size_t i = 0; i < started_; ++i) {
    if (shares_[i].thread.get() == &thread) return i;
  }
  return shares_.size();
}

void SessionCore::releaseThread(const IoThread& thread, const Target& target) noexcept {
  std::lock_guard<std::mutex> guard(mutex_);
  const size_t i = indexOfLocked(thread);
  if (i == shares_.size()) return;
  if (shares_[i].open > 0) --shares_[i].open;
  const auto it = openPerHost_.find({hostKey(target), i});
  if (it != openPerHost_.end() && --it->second == 0) openPerHost_.erase(it);
}

size_t SessionCore::threadCount() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return started_;
}

ShareKey shareKeyOf(const CoreSettings& settings, const Target& target) {
  return ShareKey{settings.tlsVerifyOff, settings.caFile, settings.caDir,
                  settings.proxy,        target.user,     target.password};
}

ShareKey SessionCore::shareKeyFor(const Target& target) const {
  return shareKeyOf(settings_, target);
}

std::optional<ShareKey> SessionCore::soleShareKey() const {
  std::lock_guard<std::mutex> guard(mutex_);
  if (heldShares_.size() != 1) return std::nullopt;
  return heldShares_.begin()->first;
}

bool SessionCore::running() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return !stopped_;
}

std::shared_ptr<CurlShare> SessionCore::shareFor(const Target& target) {
  if (settings_.shareScope == ShareScope::kNone) return nullptr;
  ShareKey key = shareKeyFor(target);
  std::lock_guard<std::mutex> guard(mutex_);
  const auto it = heldShares_.find(key);
  if (it != heldShares_.end()) return it->second;
  std::shared_ptr<CurlShare> share = settings_.shareScope == ShareScope::kProcess
                                         ? processSharePool().take(key)
                                         : CurlShare::create();
  if (share) heldShares_.emplace(std::move(key), share);
  return share;
}

void SessionCore::stop() {
  // No thread starts after this, so the started ones can be ended without
  // the lock.
  size_t count = 0;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopped_ = true;
    count = started_;
  }
  for (size_t i = 0; i < count; ++i) shares_[i].thread->stop();
}

CurlSession::CurlSession(CoreSettings settings) noexcept : pending_(std::move(settings)) {}

CurlSession::~CurlSession() {
  std::shared_ptr<SessionCore> core;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    core = std::move(core_);
  }
  if (!core) return;
  // Kept only when no request holds the core any more (keep() checks): a
  // request still open would otherwise get call-backs after its session.
  if (core->settings().keepConnections) {
    processCorePool().keep(std::move(core));
    return;
  }
  core->stop();
}

std::shared_ptr<SessionCore> CurlSession::coreFor(const Target& target, bool& fresh,
                                                  uint32_t& error) {
  std::lock_guard<std::mutex> guard(mutex_);
  const ShareKey key = pending_ ? shareKeyOf(*pending_, target) : core_->shareKeyFor(target);
  if (!core_ && pending_) {
    core_ = processCorePool().take(*pending_, key);
    if (core_) {
      firstKey_ = key;
    } else {
      SessionCore::Created created = SessionCore::create(*pending_);
      if (!created.core) {
        error = created.error;
        return nullptr;
      }
      core_ = std::move(created.core);
    }
    pending_.reset();
  }
  fresh = firstKey_ && *firstKey_ != key;
  return core_;
}

size_t CurlSession::threadCount() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return core_ ? core_->threadCount() : 0;
}

bool CurlSession::keptCore() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return firstKey_.has_value();
}

OpenResult CurlSession::open(const Target& target, const RequestSpec& spec, EventSink& sink) {
  if (!target.openable()) return OpenResult{nullptr, kErrorUnrecognizedScheme};
  if (target.host.empty()) return OpenResult{nullptr, kErrorInvalidUrl};
  bool fresh = false;
  uint32_t error = kOk;
  const std::shared_ptr<SessionCore> core = coreFor(target, fresh, error);
  if (!core) return OpenResult{nullptr, error != kOk ? error : kErrorInternal};
  EasyPtr easy(curl_easy_init());
  if (!easy) return OpenResult{nullptr, kErrorOutOfMemory};
  if (const std::shared_ptr<CurlShare> share = core->shareFor(target)) {
    if (curl_easy_setopt(easy.get(), CURLOPT_SHARE, share->handle()) != CURLE_OK) {
      return OpenResult{nullptr, kErrorOutOfMemory};
    }
  }
  std::vector<std::string> lines = requestLines(spec);
  // The range comes first; every line after it is the host's.
  const size_t hostLines = spec.headerLinesOwnHost ? lines.size() - (spec.range ? 1 : 0) : 0;
  auto transfer =
      std::make_shared<Transfer>(core, target, std::move(lines), sink, std::move(easy), hostLines);
  // Under another key than the one the kept connections were made under: a
  // connection of its own, never one of an earlier session.
  transfer->freshConnection = fresh;
  return OpenResult{std::make_unique<CurlRequest>(std::move(transfer)), kOk};
}

}  // namespace zebnet::net::curl
