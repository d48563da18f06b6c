// Stopping, resuming, verifying, and what the host sees on the way.
#include <cstring>

#include "e2e_fixture.h"

namespace zebnet::e2e {
namespace {

// Jobs are slowed by a rate limit so that a test can act while they run: cancel, answer 0 from the
// callback, poll the state or delete the object. The resume tests have two phases on one handle
// and one target. The first is cancelled and leaves a partial file, then the limit is lifted and
// the log cleared, and the second phase's requests show whether it continued or started over.
// Without clearing, log[0] would still be the first phase's request.
constexpr uint64_t kSize = 4 << 20;

// Starts a rate-limited job and cancels it once some bytes are in.
void startAndCancelMidway(E2eTest* t, DownloadHandle h, const DownParamEx& b) {
  // A failed ASSERT leaves only this helper, not the calling test, so callers check the outcome or
  // the file themselves.
  ASSERT_EQ(HttpDownloadExA(h, &b, &Watcher::callback), 1);
  // More than 300000 of 4194304 bytes means the cancel finds data worth keeping but is still far
  // from the end.
  ASSERT_TRUE(t->eventuallyPublic([&] { return HttpGetReceivedLength(h) > 300000; }));
  HttpCancel(h);
  // Cancelling and ending are separate steps; the wait lets callers read the final outcome and
  // look at the file afterwards.
  HttpWait(h);
}

TEST_F(E2eTest, CancelEndsWithMinusFiveAndRemovesTheFileWithoutResume) {
  server_.setDefaultRateLimit(1 << 20);
  server_.addFile("/f.bin", kSize, 1);
  startAndCancelMidway(this, handle_, block(server_.url("/f.bin"), 4));
  const Outcome o = outcome();
  EXPECT_EQ(o.error, -5);
  // Searching backwards from position 0 can match only at the start, so this tests the beginning
  // of the message and leaves its remainder open.
  EXPECT_EQ(o.message.rfind("\xCF\xC2\xD4\xD8\xB1\xBB\xD3\xC3\xBB\xA7\xD6\xD5\xD6\xB9", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(target()));
  EXPECT_EQ(watcher_.codes().back(), 4u);
  EXPECT_EQ(watcher_.count(4), 1);
}

TEST_F(E2eTest, HostAnsweringZeroStopsTheJob) {
  server_.setDefaultRateLimit(1 << 20);
  server_.addFile("/f.bin", kSize, 1);
  // 0 asks the job to stop and 1 lets it go on. The result is the same -5 that HttpCancel gives.
  watcher_.setAnswer([](uint32_t code) { return code == 2 ? 0 : 1; });
  const Outcome o = run(block(server_.url("/f.bin"), 2));
  EXPECT_EQ(o.error, -5);
  EXPECT_EQ(watcher_.count(2), 1);  // stopped at the end of the first data pass
}

TEST_F(E2eTest, ResumeAfterCancelFetchesOnlyWhatIsMissing) {
  server_.setDefaultRateLimit(1 << 20);
  server_.addFile("/f.bin", kSize, 11);
  DownParamEx b = block(server_.url("/f.bin"), 4);
  b.resume = 1;
  b.tag = "job-tag";
  startAndCancelMidway(this, handle_, b);
  ASSERT_EQ(outcome().error, -5);
  ASSERT_TRUE(std::filesystem::exists(target()));
  EXPECT_EQ(std::filesystem::file_size(target()), kSize);  // full length, record in the tail
  // Taken before the second run, which uses the same handle and reports its own figures there.
  const uint64_t had = HttpGetReceivedLength(handle_);

  server_.setDefaultRateLimit(0);
  server_.clearLog();
  const Outcome o = run(b);
  EXPECT_EQ(o.error, 0) << o.message;
  EXPECT_TRUE(sameAsServed(target(), 11, kSize));
  EXPECT_GT(HttpGetResumedLength(handle_), 0u);
  // The stored positions may lag behind what was received, but can never claim more than that.
  EXPECT_LE(HttpGetResumedLength(handle_), had);
  const auto log = server_.log();
  ASSERT_FALSE(log.empty());
  EXPECT_TRUE(log[0].hasRange);  // continues at a stored position, not from 0
  EXPECT_GT(log[0].rangeStart, 0u);
  for (const auto& r : log) EXPECT_TRUE(r.hasRange) << "a resumed run never asks from byte 0";
}

TEST_F(E2eTest, ResumeWithAnotherTagStartsFresh) {
  server_.setDefaultRateLimit(1 << 20);
  server_.addFile("/f.bin", kSize, 12);
  DownParamEx b = block(server_.url("/f.bin"), 4);
  b.resume = 1;
  b.tag = "first";
  startAndCancelMidway(this, handle_, b);
  ASSERT_TRUE(std::filesystem::exists(target()));
  server_.setDefaultRateLimit(0);
  server_.clearLog();
  // URL, size and target stay the same, so the tag alone decides that the partial file is not
  // continued.
  b.tag = "second";
  const Outcome o = run(b);
  EXPECT_EQ(o.error, 0) << o.message;
  EXPECT_TRUE(sameAsServed(target(), 12, kSize));
  EXPECT_EQ(HttpGetResumedLength(handle_), 0u);
  ASSERT_FALSE(server_.log().empty());
  EXPECT_FALSE(server_.log()[0].hasRange);
}

TEST_F(E2eTest, ResumedJobAnswered416StartsOver) {
  server_.setDefaultRateLimit(1 << 20);
  server_.addFile("/f.bin", kSize, 13);
  DownParamEx b = block(server_.url("/f.bin"), 3);
  b.resume = 1;
  startAndCancelMidway(this, handle_, b);
  ASSERT_TRUE(std::filesystem::exists(target()));
  server_.setDefaultRateLimit(0);
  server_.clearLog();
  // The fault has to meet the first request of the second run, the one that asks for a stored
  // position.
  server_.setFaultsForRequest("/f.bin", 1, httpd::Faults{.status = 416});
  // A watcher of its own keeps the codes of the cancelled run out of the counts below.
  Watcher second;
  b.userData = reinterpret_cast<uintptr_t>(&second);
  ASSERT_EQ(HttpDownloadExA(handle_, &b, &Watcher::callback), 1);
  HttpWait(handle_);
  EXPECT_EQ(outcome().error, 0) << outcome().message;
  EXPECT_TRUE(sameAsServed(target(), 13, kSize));
  EXPECT_EQ(second.count(9), 1);
  EXPECT_EQ(second.count(1), 1);  // raised again after the restart
}

TEST_F(E2eTest, Md5RightAndWrong) {
  server_.addFile("/f.bin", 300000, 21);
  // Seed and size must be those given to addFile, since the digest is computed from them and not
  // from the served file.
  const auto digest = httpd::md5Of(21, 300000);
  DownParamEx b = block(server_.url("/f.bin"), 3);
  b.verifyMd5 = 1;
  std::memcpy(b.expectedMd5, digest.data(), 16);
  Outcome o = run(b);
  EXPECT_EQ(o.error, 0) << o.message;
  uint8_t got[16] = {};
  EXPECT_EQ(HttpGetMD5(handle_, got), 1u);
  EXPECT_EQ(std::memcmp(got, digest.data(), 16), 0);

  // One flipped bit in the last byte is enough to show that the comparison reaches the end of the
  // digest.
  b.expectedMd5[15] ^= 1;
  o = run(b);
  EXPECT_EQ(o.error, -15);
  EXPECT_FALSE(std::filesystem::exists(target()));  // deleted at the collection
}

TEST_F(E2eTest, StateSequenceAndCollection) {
  server_.setDefaultRateLimit(2 << 20);
  server_.addFile("/f.bin", 1 << 20, 3);
  const DownParamEx b = block(server_.url("/f.bin"), 2);
  ASSERT_EQ(HttpDownloadExA(handle_, &b, nullptr), 1);
  std::vector<uint32_t> states;
  // An arbitrary value that shows whether a call wrote to it: it must survive every poll until
  // state 4 delivers the real error.
  int32_t error = 777;
  const char* text = nullptr;
  uint32_t s = 0;
  while ((s = HttpGetState(handle_, &error, &text)) != 4) {
    // Repeats are collapsed, and a state shorter than the 2 ms pause can be missed. The checks
    // below therefore accept any of the states 0 to 3 and fix only which may come last.
    if (states.empty() || states.back() != s) states.push_back(s);
    EXPECT_EQ(error, 777);  // untouched while running
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(error, 0);
  ASSERT_NE(text, nullptr);
  ASSERT_FALSE(states.empty());
  for (uint32_t v : states) EXPECT_TRUE(v == 0 || v == 1 || v == 2 || v == 3) << v;
  EXPECT_EQ(states.back() == 2 || states.back() == 3, true);
  EXPECT_EQ(HttpGetState(handle_, &error, &text), 4u);  // collected again: nothing left
}

TEST_F(E2eTest, ConnectStateReportsBusySlots) {
  server_.setDefaultRateLimit(512 << 10);
  server_.addFile("/f.bin", kSize, 3);
  const DownParamEx b = block(server_.url("/f.bin"), 4);
  ASSERT_EQ(HttpDownloadExA(handle_, &b, nullptr), 1);
  uint32_t average = 0;
  const uint32_t* cur = nullptr;
  const uint32_t* win = nullptr;
  // The return value is the number of busy slots. The rate limit keeps all four receiving long
  // enough to be seen together.
  EXPECT_TRUE(eventually([&] { return HttpGetConnectState(handle_, &average, &cur, &win) == 4; }));
  EXPECT_NE(cur, nullptr);
  EXPECT_NE(win, nullptr);
  HttpResetAll(handle_);
  EXPECT_EQ(outcome().error, -5);
}

TEST_F(E2eTest, WideStartWithChineseFileName) {
  server_.addFile("/f.bin", 70000, 8);
  const std::u16string path = std::u16string(dir_.u16string()) + u"/\u4e0b\u8f7d.bin";
  const std::string url8 = server_.url("/f.bin");
  const std::u16string url(url8.begin(), url8.end());
  DownParamExW w{};
  w.size = DOWNPARAMEX_SIZE_80;
  w.filePath = path.c_str();
  w.urls = url.c_str();
  w.connections = 2;
  ASSERT_EQ(HttpDownloadExW(handle_, &w, nullptr), 1);
  HttpWait(handle_);
  EXPECT_EQ(outcome().error, 0) << outcome().message;
  // The same two characters as in the UTF-16 path, written as UTF-8 bytes, so the file must carry
  // exactly that name on disk.
  EXPECT_TRUE(sameAsServed((dir_ / "\xE4\xB8\x8B\xE8\xBD\xBD.bin").string(), 8, 70000));
  const char16_t* wide = nullptr;
  EXPECT_EQ(HttpGetLastErrorW(handle_, &wide), 0);
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(wide[0], u'\u64cd');  // 操作成功完成...
}

TEST_F(E2eTest, DeletingTheObjectCancelsARunningJob) {
  server_.setDefaultRateLimit(256 << 10);
  server_.addFile("/f.bin", kSize, 3);
  // A separate object, because the test destroys it and must not touch it afterwards.
  DownloadHandle other = HttpCreateDownloadObj();
  const DownParamEx b = block(server_.url("/f.bin"), 3);
  ASSERT_EQ(HttpDownloadExA(other, &b, nullptr), 1);
  ASSERT_TRUE(eventually([&] { return HttpGetReceivedLength(other) > 0; }));
  HttpDeleteDownloadObj(other);  // returns once the worker has ended
  // Valid only after the delete has returned. Resume is not set, so the partial file must be gone.
  EXPECT_FALSE(std::filesystem::exists(target()));
}

}  // namespace
}  // namespace zebnet::e2e
