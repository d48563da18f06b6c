// Validators (ZN_FLAG_VALIDATORS): which version of the server's file the
// job's file is built from.  Each mirror's first accepted answer in the job
// fixes the version that mirror serves; any later answer of it that names
// another one means the file was replaced there.  The version the file's
// bytes came from is kept beside the file (an extended attribute), so that
// a later job resumes only that version: it sends If-Range with it to the
// mirror it came from and holds that mirror's answers to it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/mirrors.h"
#include "net/http_client.h"

namespace zebnet::engine {

// Both validators an answer may carry; empty: not sent.  A weak ETag is
// none (it does not name a byte-exact version).
struct Validator {
  std::string etag{};
  std::string lastModified{};

  [[nodiscard]] bool empty() const noexcept { return etag.empty() && lastModified.empty(); }
  // The value If-Range sends: the ETag, else the date.
  [[nodiscard]] const std::string& best() const noexcept {
    return etag.empty() ? lastModified : etag;
  }
};

[[nodiscard]] Validator validatorOf(const net::ResponseHead& head);
// Whether two answers certainly come from different versions: their ETags
// differ, or, where one lacks an ETag, their dates differ.  Nothing to
// compare is no difference.
[[nodiscard]] bool differ(const Validator& a, const Validator& b);
// Whether two answers certainly name the same version: the same ETag, or
// where one lacks an ETag, the same date.
[[nodiscard]] bool same(const Validator& a, const Validator& b);

// The mirror's identity in the kept value: host, port and request target.
[[nodiscard]] std::string mirrorKey(const net::Target& target);

// The attribute's value and back: "key\netag\nlast-modified", and a fourth
// line "shared" when the job's mirrors named that version alike.
[[nodiscard]] std::string encodeKept(const std::string& key, const Validator& v, bool shared);
[[nodiscard]] bool decodeKept(const std::string& text, std::string& key, Validator& v,
                              bool& shared);

class Validators {
 public:
  static constexpr uint32_t kMostRestarts = 3;
  static constexpr const char* kAttribute = "user.zebnet.validator";

  // A new job; off unless the host asked for the flag.
  void start(bool enabled);
  [[nodiscard]] bool enabled() const noexcept { return enabled_; }
  // The file system keeps nothing beside the file: the job goes on as one
  // without the flag.
  void turnOff() noexcept { enabled_ = false; }
  // The version kept with the resumed file.
  void resumeFrom(std::string key, Validator kept, bool shared);

  // Whether an answer of mirror `server` (its key) shows that the server's
  // file is another version than the one it served earlier in the job, or
  // than the one the resumed file holds (any mirror's, while the file's bytes
  // are a resumed version's).  Where two mirrors have named the
  // file's version alike, the mirrors share their validators, and any
  // mirror's answer is held to the file's version too.
  [[nodiscard]] bool changed(uint32_t server, const std::string& key, const Validator& v) const;
  // Whether an answer of a mirror other than the file's origin names another
  // version than the file's while nothing has shown that the mirrors name
  // versions alike: it may spell the same file otherwise, or serve the file
  // that replaced this one after the origin's last answer, and its bytes
  // cannot be told apart.  Such an answer adds nothing to the file.
  [[nodiscard]] bool unconfirmed(const std::string& key, const Validator& v) const;
  // An answer that passed the checks above, accepted or not (one refused for
  // its body still tells how its mirror names the file): true when it showed
  // the mirrors name versions alike, and the version must be kept anew.
  [[nodiscard]] bool named(const std::string& key, const Validator& v);
  // Whether an answer names a version the job has seen replaced: a mirror
  // that still serves the old file after another one showed the change.
  [[nodiscard]] bool stale(const Validator& v) const;
  // The answer was accepted.  True when the version the file is built from
  // became known here, or was found shared by the mirrors: it must be kept
  // anew.
  [[nodiscard]] bool accepted(uint32_t server, const std::string& key, const Validator& v,
                              bool fileAnswer);
  // The file starts over from byte 0: every version seen so far is gone.
  // False once the job has started over too often for a changed file.
  [[nodiscard]] bool startOver();

  // The If-Range value for a ranged request to `key`; none when the file's
  // version did not come from there or has no validator.
  [[nodiscard]] std::optional<std::string> ifRangeFor(const std::string& key) const;
  // What to keep beside the file.
  [[nodiscard]] std::string kept() const { return encodeKept(fileKey_, file_, shared_); }
  [[nodiscard]] bool fileVersionKnown() const noexcept { return !file_.empty(); }

 private:
  bool enabled_ = false;
  std::array<std::optional<Validator>, kMaxServers> first_{};
  // The version of the file's bytes and the mirror it came from.
  Validator file_{};
  std::string fileKey_{};
  // The versions replaced under this job.
  std::vector<Validator> stale_{};
  uint32_t restarts_ = 0;
  // Two mirrors named the file's version alike: validators are the group's,
  // and every mirror is held to the file's.
  bool shared_ = false;
  // The file's bytes so far are those of a kept version (a resumed run, until
  // it starts over): every mirror's answer is held to it.
  bool resumed_ = false;
};

}  // namespace zebnet::engine
