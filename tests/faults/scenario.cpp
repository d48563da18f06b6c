#include "scenario.h"

#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>

#include "fault_support.h"
#include "httpd/content.h"
#include "httpd/test_server.h"
#include "resume/digest.h"

namespace zebnet::faults {

namespace {

// Requests per mirror that may carry a fault; later ones are served well, so
// a job with enough retries always gets the file in the end.
constexpr uint32_t kFaultedRequests = 40;

enum FaultKind : int {
  kDrop,
  kStatus,
  kStall,
  kLyingLength,
  kIgnoredRange,
  kSlowRate,
  kChunkedCut,      // a chunked body that ends without its last chunk
  kMisplacedRange,  // a 206 whose Content-Range starts at byte 0, whatever was asked
  kBadLengthField,  // a Content-Length that is not a number, too large, or said twice
  kAuthWanted,      // 401 on a mirror that may have served before
  kSilent,          // the request is read and never answered (drawn with a short time-out)
  kTrickledHead,    // the head goes out a byte at a time, never within the time-out
  kKinds,
};

// The receive time-out of a plan whose mirrors may never answer: short, so
// that the job gives up on them in seconds, yet longer than any stall drawn.
constexpr uint32_t kShortReceiveTimeoutMs = 2500;

httpd::Faults drawFault(std::mt19937& rng, bool lengthKnown, bool silentAllowed) {
  auto uniform = [&rng](int64_t lo, int64_t hi) {
    return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
  };
  httpd::Faults f;
  switch (uniform(0, kKinds - 1)) {
    case kDrop:
      // Mostly inside the first megabytes, sometimes right after the headers.
      f.dropAfterBytes = uniform(0, 3) == 0 ? uniform(0, 16384) : uniform(0, 8 << 20);
      break;
    case kStatus: {
      constexpr std::array<int, 4> kStatuses = {500, 503, 404, 416};
      f.status = kStatuses[static_cast<size_t>(uniform(0, 3))];
      break;
    }
    case kStall:
      // Short enough never to reach the receive time-out or the stall limit.
      f.stallMs = static_cast<uint32_t>(uniform(100, 1200));
      f.stallAfterBytes = uniform(0, 4) == 0 ? -1 : uniform(0, 4 << 20);
      break;
    case kLyingLength:
      // A first answer that announces a shorter file and ends there is a
      // complete HTTP response: without the host's length nothing tells it
      // from the real file, so it is drawn only when the host gives one.
      f.contentLengthDelta =
          lengthKnown && uniform(0, 1) == 0 ? -uniform(1, 200000) : uniform(1, 200000);
      break;
    case kIgnoredRange:
      f.ignoreRange = true;
      break;
    case kSlowRate:
      f.rateLimit = static_cast<uint64_t>(uniform(4, 16)) << 20;
      break;
    case kChunkedCut:
      f.chunked = true;
      if (uniform(0, 1) == 0) {
        f.omitLastChunk = true;
      } else {
        f.dropAfterBytes = uniform(0, 8 << 20);
      }
      break;
    case kMisplacedRange:
      f.serveFromZeroAsRange = true;
      break;
    case kBadLengthField: {
      constexpr std::array<const char*, 3> kValues = {"1048576x", "99999999999999999999", "-5"};
      if (uniform(0, 3) == 0) {
        f.extraHeaders.emplace_back("Content-Length", "12345");
      } else {
        f.contentLengthValue = kValues[static_cast<size_t>(uniform(0, 2))];
      }
      break;
    }
    case kAuthWanted:
      f.status = 401;
      break;
    case kSilent:
      if (silentAllowed) {
        f.neverAnswer = true;
      } else {
        f.status = 503;
      }
      break;
    case kTrickledHead:
      // Busy but never done: the head alone takes longer than the short
      // receive time-out, which must fail it however its bytes trickle.
      if (silentAllowed) {
        f.headTrickleMs = static_cast<uint32_t>(uniform(40, 120));
      } else {
        f.status = 503;
      }
      break;
    default:
      break;
  }
  // Now and then a second fault on the same answer.
  if (uniform(0, 7) == 0 && f.dropAfterBytes < 0) f.dropAfterBytes = uniform(0, 4 << 20);
  return f;
}

// The served content's digest, computed once per seed.
std::array<uint8_t, 16> digestFor(uint32_t seed) { return httpd::md5Of(seed, kScenarioFileSize); }

// The served content's SHA-256.
std::array<uint8_t, 32> sha256For(uint32_t seed) {
  Digest digest(DigestKind::kSha256);
  std::vector<uint8_t> chunk(1 << 20);
  for (uint64_t at = 0; at < kScenarioFileSize; at += chunk.size()) {
    httpd::fillContent(seed, at, chunk.data(), chunk.size());
    digest.update(chunk.data(), static_cast<uint32_t>(chunk.size()));
  }
  uint8_t out[kMaxDigestLength] = {};
  std::array<uint8_t, 32> result{};
  if (digest.final(out)) std::memcpy(result.data(), out, result.size());
  return result;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The validators and the replacements, from a generator of their own so the
// rest of a seed's plan stays what it has always been.
void drawVersions(uint32_t seed, ScenarioPlan& plan) {
  std::mt19937 rng(seed * 40503u + 977u);
  auto uniform = [&rng](int64_t lo, int64_t hi) {
    return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
  };
  if (uniform(0, 2) != 0) return;
  plan.flags |= ZN_FLAG_VALIDATORS;
  const int64_t names = uniform(0, 2);
  plan.versions.etag = names != 1;
  plan.versions.lastModified = names != 0;
  plan.versions.honourIfRange = uniform(0, 1) == 0;
  plan.replace = static_cast<ScenarioPlan::Replace>(uniform(0, 2));
  if (plan.replace == ScenarioPlan::Replace::kNone) return;
  plan.versions.replaceAfter =
      plan.replace == ScenarioPlan::Replace::kDuring ? static_cast<uint32_t>(uniform(1, 40)) : 0;
  plan.versions.sizeDelta = uniform(0, 1) == 0 ? 0 : uniform(-(1 << 20), 1 << 20);
  if (plan.versions.sizeDelta == 0 && uniform(0, 1) == 0) plan.versions.sizeDelta = 1;
  plan.giveLength = false;
  plan.verifyMd5 = false;
  plan.sha256 = false;
}

}  // namespace

ScenarioPlan planScenario(uint32_t seed) {
  std::mt19937 rng(seed * 2654435761u + 12345u);
  auto uniform = [&rng](int64_t lo, int64_t hi) {
    return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
  };
  ScenarioPlan plan;
  plan.seed = seed;
  plan.connections = static_cast<uint32_t>(uniform(1, 10));
  plan.retryLimit = static_cast<uint32_t>(uniform(1, 3));
  plan.resume = uniform(0, 4) == 0 ? 0 : 1;
  plan.verifyMd5 = uniform(0, 4) == 0;
  plan.giveLength = uniform(0, 1) == 0;
  if (uniform(0, 2) == 0)
    plan.cancelAfterBytes = static_cast<uint64_t>(uniform(64 << 10, 30 << 20));
  if (uniform(0, 1) == 0) plan.flags |= ZN_FLAG_TAIL_SHARING;
  if (uniform(0, 2) == 0) plan.flags |= ZN_FLAG_EARLY_MIRRORS;
  // Drawn from the seed alone, so every other draw of a seed stays as it was.
  if (((seed * 2246822519u) >> 13) % 2 == 0) plan.flags |= ZN_FLAG_QUICK_START;
  if (uniform(0, 5) == 0) plan.rateLimit = static_cast<uint64_t>(uniform(16, 64)) << 20;
  if (uniform(0, 3) == 0) plan.receiveTimeoutMs = kShortReceiveTimeoutMs;
  if (!plan.verifyMd5 && uniform(0, 3) == 0) plan.sha256 = true;
  drawVersions(seed, plan);
  plan.faults.resize(kMirrors);
  for (auto& mirror : plan.faults) {
    constexpr std::array<int, 4> kPercent = {20, 50, 80, 100};
    const int percent = kPercent[static_cast<size_t>(uniform(0, 3))];
    mirror.resize(kFaultedRequests);
    for (auto& request : mirror) {
      if (uniform(0, 99) < percent) {
        request = drawFault(rng, plan.giveLength, plan.receiveTimeoutMs != 0);
      }
    }
    // Now and then a mirror that fails the same way on every request it is
    // asked: one that cuts every chunked answer, or one whose first stream
    // crawls while it answers every ranged request with a misplaced range.
    switch (uniform(0, 9)) {
      case 0:
        for (auto& request : mirror) {
          request = httpd::Faults{.dropAfterBytes = uniform(0, 8 << 20), .chunked = true};
        }
        break;
      case 1:
        mirror[0] = httpd::Faults{.rateLimit = static_cast<uint64_t>(uniform(1, 4)) << 20};
        for (size_t n = 1; n < mirror.size(); ++n) {
          mirror[n] = httpd::Faults{.serveFromZeroAsRange = true};
        }
        break;
      default:
        break;
    }
  }
  return plan;
}

std::string describe(const ScenarioPlan& plan) {
  std::ostringstream out;
  out << "seed " << plan.seed << ": " << plan.connections << " connections, retry limit "
      << plan.retryLimit << ", resume " << plan.resume << (plan.verifyMd5 ? ", md5" : "")
      << (plan.giveLength ? ", length given" : "");
  if (plan.cancelAfterBytes != 0) out << ", cancel after " << plan.cancelAfterBytes;
  if ((plan.flags & ZN_FLAG_TAIL_SHARING) != 0) out << ", tail sharing";
  if ((plan.flags & ZN_FLAG_EARLY_MIRRORS) != 0) out << ", early mirrors";
  if ((plan.flags & ZN_FLAG_QUICK_START) != 0) out << ", quick start";
  if (plan.rateLimit != 0) out << ", rate limit " << (plan.rateLimit >> 20) << "MiB/s";
  if (plan.receiveTimeoutMs != 0) out << ", receive time-out " << plan.receiveTimeoutMs << "ms";
  if (plan.sha256) out << ", sha256";
  if ((plan.flags & ZN_FLAG_VALIDATORS) != 0) {
    out << ", validators (" << (plan.versions.etag ? "etag " : "")
        << (plan.versions.lastModified ? "date " : "")
        << (plan.versions.honourIfRange ? "if-range" : "no if-range") << ")";
    if (plan.replace == ScenarioPlan::Replace::kDuring) {
      out << ", replaced after " << plan.versions.replaceAfter << " answers";
    } else if (plan.replace == ScenarioPlan::Replace::kBetween) {
      out << ", replaced between the jobs";
    }
    if (plan.replace != ScenarioPlan::Replace::kNone) {
      out << " (size " << (plan.versions.sizeDelta >= 0 ? "+" : "") << plan.versions.sizeDelta
          << ")";
    }
  }
  for (uint32_t m = 0; m < plan.faults.size(); ++m) {
    out << "\n  mirror " << m + 1 << ":";
    for (uint32_t n = 0; n < plan.faults[m].size(); ++n) {
      const httpd::Faults& f = plan.faults[m][n];
      std::string what;
      if (f.status != 0) what += " status " + std::to_string(f.status);
      if (f.stallMs != 0) {
        what += " stall " + std::to_string(f.stallMs) + "ms@" + std::to_string(f.stallAfterBytes);
      }
      if (f.contentLengthDelta != 0) what += " length" + std::to_string(f.contentLengthDelta);
      if (f.ignoreRange) what += " no-range";
      if (f.rateLimit != 0) what += " rate " + std::to_string(f.rateLimit >> 20) + "MiB/s";
      if (f.dropAfterBytes >= 0) what += " drop@" + std::to_string(f.dropAfterBytes);
      if (f.chunked) what += f.omitLastChunk ? " chunked-no-end" : " chunked";
      if (f.serveFromZeroAsRange) what += " range-from-0";
      if (!f.contentLengthValue.empty()) what += " length-field=" + f.contentLengthValue;
      if (!f.extraHeaders.empty()) what += " length-field-twice";
      if (f.neverAnswer) what += " silent";
      if (f.headTrickleMs != 0) what += " head-trickle " + std::to_string(f.headTrickleMs) + "ms";
      if (!what.empty()) out << " [" << n + 1 << ":" << what << " ]";
    }
  }
  return out.str();
}

ScenarioOutcome runScenario(const ScenarioPlan& plan, const std::string& dir) {
  ScenarioOutcome outcome;
  std::atomic<uint32_t> groupAnswers{0};  // before the servers: it outlives them
  std::array<std::unique_ptr<httpd::TestServer>, kMirrors> mirrors;
  std::string urls;
  // The versions every answer names; one count for the whole group.
  httpd::Faults::Versions versions = plan.versions;
  if (plan.replace == ScenarioPlan::Replace::kDuring) versions.groupAnswers = &groupAnswers;
  const bool named = versions.etag || versions.lastModified;
  const uint32_t newSeed = plan.seed + 1;
  const auto newSize =
      static_cast<uint64_t>(static_cast<int64_t>(kScenarioFileSize) + versions.sizeDelta);
  for (uint32_t m = 0; m < kMirrors; ++m) {
    mirrors[m] = std::make_unique<httpd::TestServer>();
    mirrors[m]->addFile("/f.bin", kScenarioFileSize, plan.seed);
    if (named) mirrors[m]->setFaults("/f.bin", httpd::Faults{.versions = versions});
    for (uint32_t n = 0; n < plan.faults[m].size(); ++n) {
      httpd::Faults faults = plan.faults[m][n];
      faults.versions = versions;
      mirrors[m]->setFaultsForRequest("/f.bin", n + 1, faults);
    }
    if (!urls.empty()) urls += ';';
    urls += mirrors[m]->url("/f.bin");
  }
  const std::array<uint8_t, 16> digest = digestFor(plan.seed);

  JobSpec spec;
  spec.path = dir + "/f-" + std::to_string(plan.seed) + ".bin";
  spec.urls = urls;
  spec.connections = plan.connections;
  spec.retryLimit = plan.retryLimit;
  spec.resume = plan.resume;
  spec.tag = "scenario-" + std::to_string(plan.seed);
  spec.md5 = plan.verifyMd5 ? digest.data() : nullptr;
  spec.expectedLength = plan.giveLength ? kScenarioFileSize : 0;
  spec.cancelAfterBytes = plan.cancelAfterBytes;
  spec.flags = plan.flags;
  ZnOptions options{};
  options.size = sizeof options;
  options.rateLimit = plan.rateLimit;
  options.receiveTimeoutMs = plan.receiveTimeoutMs;
  if (plan.sha256) {
    options.digestKind = ZN_DIGEST_SHA256;
    const std::array<uint8_t, 32> sha = sha256For(plan.seed);
    std::memcpy(options.digest, sha.data(), sha.size());
  }
  if (plan.rateLimit != 0 || plan.receiveTimeoutMs != 0 || plan.sha256) spec.options = &options;

  const JobResult first = runJob(spec);
  if (first.hung) {
    outcome.lost = true;
    outcome.why = "the job hung";
  }
  outcome.firstError = first.error;
  outcome.firstMessage = first.message;
  const bool mayBeNew = plan.replace == ScenarioPlan::Replace::kDuring;
  if (first.error == 0) {
    auto exact = sameAsServed(spec.path, plan.seed, kScenarioFileSize);
    // A file replaced during the job: the one version or the other, whole.
    if (!exact && mayBeNew) exact = sameAsServed(spec.path, newSeed, newSize);
    outcome.firstExact = static_cast<bool>(exact);
    if (!exact) {
      outcome.lost = true;
      outcome.why = std::string("success with a wrong file: ") + exact.message();
    }
  } else {
    LeftoverCheck left = inspectLeftover(spec.path, spec.tag, plan.seed, kScenarioFileSize);
    if (left.kind == Leftover::kInvalid && mayBeNew) {
      left = inspectLeftover(spec.path, spec.tag, newSeed, newSize);
    }
    outcome.leftResumable = left.kind == Leftover::kResumable;
    outcome.keptBytes = left.keptBytes;
    if (left.kind == Leftover::kInvalid) {
      outcome.lost = true;
      outcome.why = "failure (" + std::to_string(first.error) + ") left " + left.why;
    }
  }

  // The faults go away; a job with resume on must now end with the exact file.
  for (auto& mirror : mirrors) {
    mirror->clearFaults();
    if (named) mirror->setFaults("/f.bin", httpd::Faults{.versions = versions});
    if (plan.replace == ScenarioPlan::Replace::kBetween)
      mirror->addFile("/f.bin", newSize, newSeed);
  }
  JobSpec follow = spec;
  follow.resume = 1;
  follow.retryLimit = 0;
  // A plan that checks the digest checks it on the resumed run too: the
  // digest taken there starts from the bytes the first job left on disk.
  follow.cancelAfterBytes = 0;
  const JobResult second = runJob(follow);
  outcome.followError = second.error;
  if (second.hung && !outcome.lost) {
    outcome.lost = true;
    outcome.why = "the follow-up hung";
  }
  // The version the mirrors serve at the end.  A file replaced during the
  // jobs may still end as the old version, whole, where its last answers
  // came before the change (a stream that carried the rest on its own).
  outcome.replaced =
      plan.replace == ScenarioPlan::Replace::kBetween ||
      (versions.groupAnswers != nullptr && versions.groupAnswers->load() > versions.replaceAfter);
  const uint32_t finalSeed = outcome.replaced ? newSeed : plan.seed;
  const uint64_t finalSize = outcome.replaced ? newSize : kScenarioFileSize;
  auto exact = second.error == 0 ? sameAsServed(follow.path, finalSeed, finalSize)
                                 : ::testing::AssertionFailure()
                                       << "follow-up failed with " << second.error << ": "
                                       << second.message;
  if (!exact && second.error == 0 && mayBeNew) {
    exact = sameAsServed(follow.path, plan.seed, kScenarioFileSize);
  }
  outcome.finalExact = static_cast<bool>(exact);
  if (!exact && !outcome.lost) {
    outcome.lost = true;
    outcome.why = std::string("follow-up: ") + exact.message();
  }
  if (exists(follow.path)) (void)std::remove(follow.path.c_str());
  return outcome;
}

}  // namespace zebnet::faults
