#include "engine/validators.h"

#include <utility>

namespace zebnet::engine {

Validator validatorOf(const net::ResponseHead& head) {
  Validator v;
  if (head.etag && head.etag->rfind("W/", 0) != 0) v.etag = *head.etag;
  if (head.lastModified) v.lastModified = *head.lastModified;
  return v;
}

bool differ(const Validator& a, const Validator& b) {
  if (!a.etag.empty() && !b.etag.empty()) return a.etag != b.etag;
  if (!a.lastModified.empty() && !b.lastModified.empty()) return a.lastModified != b.lastModified;
  return false;
}

bool same(const Validator& a, const Validator& b) {
  if (!a.etag.empty() && !b.etag.empty()) return a.etag == b.etag;
  if (!a.lastModified.empty() && !b.lastModified.empty()) return a.lastModified == b.lastModified;
  return false;
}

std::string mirrorKey(const net::Target& target) {
  return (target.secure() ? "https://" : "http://") + target.host + ":" +
         std::to_string(target.port) + target.objectName();
}

namespace {
bool clean(const std::string& text) { return text.find_first_of("\r\n") == std::string::npos; }
}  // namespace

std::string encodeKept(const std::string& key, const Validator& v, bool shared) {
  return key + "\n" + v.etag + "\n" + v.lastModified + (shared ? "\nshared" : "");
}

bool decodeKept(const std::string& text, std::string& key, Validator& v, bool& shared) {
  const size_t first = text.find('\n');
  if (first == std::string::npos) return false;
  const size_t second = text.find('\n', first + 1);
  if (second == std::string::npos) return false;
  const size_t third = text.find('\n', second + 1);
  key = text.substr(0, first);
  v.etag = text.substr(first + 1, second - first - 1);
  v.lastModified =
      text.substr(second + 1, third == std::string::npos ? std::string::npos : third - second - 1);
  shared = third != std::string::npos && text.substr(third + 1) == "shared";
  return !key.empty() && !v.empty() && clean(v.lastModified);
}

void Validators::start(bool enabled) {
  enabled_ = enabled;
  first_ = {};
  file_ = {};
  fileKey_.clear();
  shared_ = false;
  resumed_ = false;
  stale_.clear();
  restarts_ = 0;
}

void Validators::resumeFrom(std::string key, Validator kept, bool shared) {
  fileKey_ = std::move(key);
  file_ = std::move(kept);
  shared_ = shared;
  resumed_ = !file_.empty();
}

bool Validators::changed(uint32_t server, const std::string& key, const Validator& v) const {
  if (!enabled_ || server >= kMaxServers) return false;
  if (first_[server] && differ(*first_[server], v)) return true;
  // A resumed file's bytes are of the kept version whichever mirror goes
  // on with it: a mirror that names another one may serve another file (or
  // only spell its validators otherwise), and starting over costs the
  // resume, never the file.
  if ((key == fileKey_ || resumed_) && differ(file_, v)) return true;
  return shared_ && differ(file_, v);
}

bool Validators::stale(const Validator& v) const {
  if (!enabled_) return false;
  for (const Validator& old : stale_) {
    if (same(old, v)) return true;
  }
  return false;
}

bool Validators::unconfirmed(const std::string& key, const Validator& v) const {
  return enabled_ && !shared_ && !file_.empty() && key != fileKey_ && differ(file_, v);
}

bool Validators::named(const std::string& key, const Validator& v) {
  // Another mirror names the file's version as its origin does.
  if (!enabled_ || shared_ || file_.empty() || key == fileKey_ || !same(file_, v)) return false;
  shared_ = true;
  return true;
}

bool Validators::accepted(uint32_t server, const std::string& key, const Validator& v,
                          bool fileAnswer) {
  if (!enabled_ || server >= kMaxServers) return false;
  if (!first_[server]) first_[server] = v;
  if (named(key, v)) return true;
  // The file's version is the first one known since its byte 0: a resumed
  // file keeps the one kept with it, whichever mirror answers first.
  if (!fileAnswer || v.empty() || !file_.empty()) return false;
  fileKey_ = key;
  file_ = v;
  return true;
}

bool Validators::startOver() {
  // Every version seen so far is the old file now.
  if (!file_.empty()) stale_.push_back(file_);
  for (const auto& seen : first_) {
    if (seen && !seen->empty()) stale_.push_back(*seen);
  }
  first_ = {};
  file_ = {};
  fileKey_.clear();
  shared_ = false;
  resumed_ = false;
  restarts_ += 1;
  return restarts_ <= kMostRestarts;
}

std::optional<std::string> Validators::ifRangeFor(const std::string& key) const {
  if (!enabled_ || file_.empty() || key != fileKey_) return std::nullopt;
  return file_.best();
}

}  // namespace zebnet::engine
