#include "net/curl_share.h"

#include <cstdlib>

namespace zebnet::net::curl {

std::string proxyEnvironment() {
  // libcurl takes the lower-case http_proxy only (the upper-case one can be
  // set by a CGI request), and either case for the others.
  static constexpr const char* kNames[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                           "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  std::string all;
  for (const char* name : kNames) {
    const char* value = std::getenv(name);
    all += name;
    // Appended piece by piece: GCC 12 at -O3 misreads `"=" + std::string`
    // as an overlapping copy (-Wrestrict).
    if (value != nullptr) {
      all += '=';
      all += value;
    } else {
      all += '-';
    }
    all += '\n';
  }
  return all;
}

std::shared_ptr<CurlShare> CurlShare::create() {
  auto share = std::make_shared<CurlShare>(Token{});
  share->handle_ = curl_share_init();
  if (share->handle_ == nullptr) return nullptr;
  CURLSH* h = share->handle_;
  if (curl_share_setopt(h, CURLSHOPT_LOCKFUNC, &CurlShare::lock) != CURLSHE_OK ||
      curl_share_setopt(h, CURLSHOPT_UNLOCKFUNC, &CurlShare::unlock) != CURLSHE_OK ||
      curl_share_setopt(h, CURLSHOPT_USERDATA, share.get()) != CURLSHE_OK ||
      curl_share_setopt(h, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK ||
      curl_share_setopt(h, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK) {
    return nullptr;
  }
  return share;
}

CurlShare::~CurlShare() {
  if (handle_ != nullptr) curl_share_cleanup(handle_);
}

void CurlShare::lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  // Shared and exclusive access alike take the one lock: the shared data
  // are touched briefly, and libcurl asks for shared access rarely.
  static_cast<CurlShare*>(self)->locks_[static_cast<size_t>(data)].lock();
}

void CurlShare::unlock(CURL*, curl_lock_data data, void* self) {
  static_cast<CurlShare*>(self)->locks_[static_cast<size_t>(data)].unlock();
}

std::shared_ptr<CurlShare> SharePool::take(const ShareKey& key) {
  std::lock_guard<std::mutex> guard(mutex_);
  const auto it = entries_.find(key);
  if (it != entries_.end()) {
    it->second.lastTaken = ++takes_;
    return it->second.share;
  }
  std::shared_ptr<CurlShare> share = CurlShare::create();
  if (!share) return nullptr;
  if (entries_.size() >= kMaxKept) dropOneUnusedLocked();
  // With every kept share in use the new one serves its taker only.
  if (entries_.size() < kMaxKept) entries_.emplace(key, Entry{share, ++takes_});
  return share;
}

size_t SharePool::size() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return entries_.size();
}

void SharePool::dropOneUnusedLocked() {
  auto oldest = entries_.end();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->second.share.use_count() > 1) continue;
    if (oldest == entries_.end() || it->second.lastTaken < oldest->second.lastTaken) oldest = it;
  }
  if (oldest != entries_.end()) entries_.erase(oldest);
}

SharePool& processSharePool() {
  static SharePool pool;
  return pool;
}

}  // namespace zebnet::net::curl
