// What libcurl may share between connections through its share interface:
// TLS sessions (a new connection resumes one instead of a full handshake)
// and DNS answers.  A share is used only by requests whose certificate
// checks, trust store, proxy and credentials are all the same (ShareKey), so
// a session made under one set of checks never serves a connection made
// under another.
//
// A session that shares within itself keeps a SharePool of its own; one
// that keeps what it learnt for the sessions after it takes its shares from
// the process's pool (processSharePool), which holds them until the process
// ends (at most SharePool::kMaxKept keys; the least recently taken goes
// first once no session uses it).
#pragma once

#include <curl/curl.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace zebnet::net::curl {

enum class ShareScope { kNone, kSession, kProcess };

// Everything that decides whether a TLS session or a DNS answer may pass
// from one request to another.  Equal keys share; any difference does not.
struct ShareKey {
  bool tlsVerifyOff = false;
  std::string caFile;
  std::string caDir;
  std::string proxy;  // the proxy settings libcurl reads from the environment
  std::string user;
  std::string password;

  friend bool operator==(const ShareKey&, const ShareKey&) = default;
  friend auto operator<=>(const ShareKey&, const ShareKey&) = default;
};

// The proxy variables libcurl reads, as they are now, in one string.
[[nodiscard]] std::string proxyEnvironment();

// A CURLSH with its locks.  Easy handles that use it (CURLOPT_SHARE) must be
// cleaned up before it is destroyed.
class CurlShare {
 private:
  struct Token {
    explicit Token() = default;
  };

 public:
  // Null when libcurl cannot make the share.
  [[nodiscard]] static std::shared_ptr<CurlShare> create();
  explicit CurlShare(Token) noexcept {}
  ~CurlShare();
  CurlShare(const CurlShare&) = delete;
  CurlShare& operator=(const CurlShare&) = delete;

  [[nodiscard]] CURLSH* handle() const noexcept { return handle_; }

 private:
  static void lock(CURL* easy, curl_lock_data data, curl_lock_access access, void* self);
  static void unlock(CURL* easy, curl_lock_data data, void* self);

  CURLSH* handle_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

class SharePool {
 public:
  static constexpr size_t kMaxKept = 16;

  // The share for key, made on first use; null when it cannot be made.
  [[nodiscard]] std::shared_ptr<CurlShare> take(const ShareKey& key);
  [[nodiscard]] size_t size() const;

 private:
  struct Entry {
    std::shared_ptr<CurlShare> share;
    uint64_t lastTaken = 0;
  };
  void dropOneUnusedLocked();

  mutable std::mutex mutex_;
  std::map<ShareKey, Entry> entries_;
  uint64_t takes_ = 0;
};

// The pool kept for the whole process.
[[nodiscard]] SharePool& processSharePool();

}  // namespace zebnet::net::curl
