// A crash in the middle of a job: zebget -n 5 is killed with SIGKILL at
// seeded random moments (no chance to write anything on the way out); each
// time the partial NAME.part must carry a valid resume record that the same
// command continues from, and what the record lost is no more than what the
// last 10 s of transfer brought.  The last run ends byte-exact, renamed to
// NAME.
//
// Runs ZEBNET_KILLS kills (default 3; 2 under a sanitizer) from seed
// ZEBNET_KILL_SEED (default fixed), so scripts/soak_kill.sh can run many.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "httpd/content.h"
#include "httpd/md5.h"
#include "httpd/test_server.h"
#include "test_env.h"

namespace zebnet::cli_test {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kDefaultKills = 2;
#else
constexpr int kDefaultKills = 3;
#endif

constexpr uint32_t kSeed = 41;
constexpr uint64_t kPerConnectionRate = 256 << 10;
// Enough that no segment of five is complete after the killed runs.
constexpr uint64_t kSizePerKill = 32ull << 20;
// Each killed run lives this long: always past the first 10 s record.
constexpr int kKillFromMs = 12000;
constexpr int kKillToMs = 20000;
// The record is rewritten every 10 s of transfer; one more second covers
// the pass that notices it and the bytes still in flight at that moment.
constexpr auto kLossWindow = std::chrono::milliseconds(11000);
// The held tail, claimed missing by every running record.
constexpr uint64_t kHeldTail = 568;

int envInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

uint32_t le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
  return v;
}
uint64_t le64(const std::string& s, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
  return v;
}

// What the resume record at the end of a file says, read the way the next
// job reads it: size, magic, length, count and table digest must all hold.
struct Record {
  bool valid = false;
  uint32_t segments = 0;
  uint64_t present = 0;  // sum of pos - start
};

Record recordOf(const std::string& path, uint64_t size) {
  Record r;
  const std::string file = readFile(path);
  if (file.size() != size || size < 288) return r;
  const size_t trailer = file.size() - 288;
  if (file.compare(trailer + 284, 4, "YFZL") != 0 || le64(file, trailer + 4) != size) return r;
  const uint32_t n = le32(file, trailer);
  if (n == 0 || n > 10) return r;
  const size_t table = trailer - 28 * n;
  httpd::Md5 md5;
  md5.update(reinterpret_cast<const uint8_t*>(file.data() + table), 28 * n);
  const auto digest = md5.finish();
  if (std::memcmp(digest.data(), file.data() + trailer + 268, 16) != 0) return r;
  for (uint32_t i = 0; i < n; ++i) {
    const size_t e = table + 28 * i;
    r.present += le64(file, e + 16) - le64(file, e);
  }
  r.segments = n;
  r.valid = true;
  return r;
}

TEST(CliCrash, KilledAtRandomMomentsResumesLosingAtMostTenSecondsOfTransfer) {
  const int kills = envInt("ZEBNET_KILLS", kDefaultKills);
  const auto seed = static_cast<uint32_t>(envInt("ZEBNET_KILL_SEED", 20261222));
  const uint64_t size = kSizePerKill * static_cast<uint64_t>(kills);
  httpd::TestServer server;
  server.addFile("/crash.bin", size, kSeed);
  server.setFaults("/crash.bin", httpd::Faults{.rateLimit = kPerConnectionRate});
  TempDir dir;
  const std::string target = dir.file("crash.bin");
  const std::string part = dir.file("crash.bin.part");
  // No -c: continuing is what the same command does anyway.
  const std::vector<std::string> command = {"-n",    "5",      "--tag",
                                            "crash", "--json", server.url("/crash.bin")};
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> killAt(kKillFromMs, kKillToMs);
  std::printf("seed %u, %d kills, %llu bytes\n", seed, kills,
              static_cast<unsigned long long>(size));

  uint64_t present = 0;
  uint64_t refetched = 0;
  for (int k = 0; k < kills; ++k) {
    const int lifeMs = killAt(random);
    // Bytes the server had sent, sampled while the child runs.
    std::vector<std::pair<std::chrono::steady_clock::time_point, uint64_t>> samples;
    const uint64_t sentBefore = server.bodyBytesSent();
    const auto started = std::chrono::steady_clock::now();
    ChildOptions options;
    options.cwd = dir.path();
    options.interruptSignal = SIGKILL;
    options.timeoutSeconds = 60;
    options.interruptWhen = [&] {
      const auto now = std::chrono::steady_clock::now();
      samples.emplace_back(now, server.bodyBytesSent());
      return now - started >= std::chrono::milliseconds(lifeMs);
    };
    const ChildResult run = runZebget(command, options);
    ASSERT_TRUE(run.interrupted) << "kill " << k << " came too late: " << run.err;
    ASSERT_EQ(run.termSignal, SIGKILL) << run.err;
    const auto killedAt = std::chrono::steady_clock::now();
    // The server notices the closed connections and stops counting.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const uint64_t sent = server.bodyBytesSent() - sentBefore;

    EXPECT_FALSE(fileExists(target)) << "kill " << k;
    const Record record = recordOf(part, size);
    ASSERT_TRUE(record.valid) << "kill " << k << " after " << lifeMs << " ms left no valid record\n"
                              << run.err;
    EXPECT_EQ(record.segments, 5u);
    // What was sent in the last 10 s (and a second) before the kill.
    uint64_t sentBeforeWindow = sentBefore;
    for (const auto& [when, count] : samples) {
      if (killedAt - when >= kLossWindow) sentBeforeWindow = count;
    }
    const uint64_t window = sentBefore + sent - sentBeforeWindow;
    ASSERT_GE(present + sent, record.present);
    const uint64_t lost = present + sent - record.present;
    std::printf(
        "kill %d after %d ms: present %llu -> %llu, sent %llu, fetched again %llu, "
        "sent in the last 11 s %llu\n",
        k, lifeMs, static_cast<unsigned long long>(present),
        static_cast<unsigned long long>(record.present), static_cast<unsigned long long>(sent),
        static_cast<unsigned long long>(lost), static_cast<unsigned long long>(window));
    EXPECT_GT(record.present, present) << "kill " << k << ": no progress recorded";
    EXPECT_LE(lost, window + kHeldTail) << "kill " << k;
    refetched += lost;
    present = record.present;
  }

  // The same command, now at full speed, continues from the last record:
  // every request asks for a range, none from byte 0.
  server.clearFaults();
  server.clearLog();
  ChildOptions options;
  options.cwd = dir.path();
  options.timeoutSeconds = 120;
  const ChildResult last = runZebget(command, options);
  ASSERT_EQ(last.exitCode, 0) << last.err;
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"crash.bin"});
  EXPECT_EQ(md5OfFile(target), httpd::toHex(httpd::md5Of(kSeed, size)));
  const auto json = parseJson(last.out);
  ASSERT_TRUE(json.has_value()) << last.out;
  EXPECT_EQ(static_cast<uint64_t>((*json)["resumed_length"].number), present);
  const auto log = server.log();
  ASSERT_FALSE(log.empty());
  for (const auto& request : log) {
    EXPECT_TRUE(request.hasRange);
    EXPECT_GT(request.rangeStart, 0u);
  }
  std::printf("survived %d kills; fetched again %llu bytes in all\n", kills,
              static_cast<unsigned long long>(refetched));
}

}  // namespace
}  // namespace zebnet::cli_test
