// The digest frontier on made-up plans, and the running digest on a real
// file: whatever is rewritten or cut below what it may have read, its result
// is the digest of the file as it lies on disk at the end; the digests of the
// finished file, taken once per run, of the file or of what a sink took.
#include "engine/running_digest.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/ordered_delivery.h"
#include "platform/file.h"
#include "resume/digest.h"

namespace zebnet::engine {
namespace {

// ---- the frontier --------------------------------------------------------

struct FrontierCase {
  const char* name;
  // 0 stands for a length not yet known; the frontier then has to be 0 whatever has been written.
  uint64_t length;
  std::vector<Segment> segments;
  // Positions at which streams may still write. They are separate from the segments' positions, as
  // a stream can stand further back than its segment.
  std::vector<uint64_t> busy;
  bool tailHeld;
  uint64_t tailStart;
  uint64_t want;
};

// The position comes last here, after both bounds; the fourth member is the same -1 for every
// segment.
Segment seg(uint64_t start, uint64_t end, uint64_t pos) { return Segment{start, end, pos, -1}; }

TEST(DigestFrontier, IsTheLeastOfPrefixOpenWritesAndHeldTail) {
  // The smallest limit wins. In the take-over row the segments are present up to 2300, but a
  // stream still writes at 1600, so the answer is 1600. In the last row the position 3400 is held
  // to the file's length of 3000.
  const FrontierCase cases[] = {
      {"length unknown: nothing settled", 0, {seg(0, 0, 500)}, {500}, false, 0, 0},
      {"one stream: its position", 1000, {seg(0, 1000, 400)}, {400}, false, 0, 400},
      {"first incomplete segment ends the prefix",
       3000,
       {seg(0, 1000, 1000), seg(1000, 2000, 1500), seg(2000, 3000, 3000)},
       {},
       false,
       0,
       1500},
      {"a stream past its end rewrites its neighbour",
       3000,
       {seg(0, 1000, 1200), seg(1000, 2000, 1900), seg(2000, 3000, 2100)},
       {1200, 1900, 2100},
       false,
       0,
       1200},
      {"a position moved back by a take-over",
       3000,
       {seg(0, 1000, 1000), seg(1000, 2000, 2000), seg(2000, 3000, 2300)},
       {1600},
       false,
       0,
       1600},
      {"the held tail stops it", 3000, {seg(0, 3000, 3000)}, {}, true, 2432, 2432},
      {"everything present", 3000, {seg(0, 1500, 1500), seg(1500, 3000, 3000)}, {}, false, 0, 3000},
      {"a stream past the file's end", 3000, {seg(0, 3000, 3400)}, {3400}, false, 0, 3000},
  };
  for (const FrontierCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, so that the busy count below starts from its initial value.
    FrontierFacts f;
    f.length = c.length;
    // Points into the row's own vector, which outlives the call.
    f.segments = c.segments.data();
    f.segmentCount = static_cast<uint32_t>(c.segments.size());
    for (const uint64_t p : c.busy) f.busyPositions[f.busyCount++] = p;
    f.tailHeld = c.tailHeld;
    f.tailStart = c.tailStart;
    EXPECT_EQ(digestFrontier(f), c.want);
  }
}

// ---- the running digest ---------------------------------------------------

constexpr uint64_t kBytes = 3u << 20;

// Gives each test a 3 MiB file that the digest's thread reads while the test goes on writing
// through the same File object.
class RunningDigestFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep tests that run at the same time from sharing a file.
    path_ = (std::filesystem::temp_directory_path() /
             ("zebnet-running-digest-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                .string();
    file_ = platform::File::CreateFileA(path_.c_str(), platform::Disposition::kCreateAlways);
    ASSERT_TRUE(file_);
    std::vector<char> bytes(kBytes);
    // Repeatable content that changes from byte to byte, so that skipped or misplaced data shows
    // in the digest.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    writeAt(0, bytes.data(), bytes.size());
  }
  void TearDown() override {
    // The digest comes first: its thread may still be reading the file that the next lines close
    // and delete, for instance after a failed assertion.
    digest_.end();
    file_.reset();
    std::remove(path_.c_str());
  }

  // The ASSERT macros need a void function and leave only this helper, not the test that called
  // it.
  void writeAt(uint64_t offset, const char* data, size_t n) {
    uint32_t done = 0;
    ASSERT_TRUE(
        file_->SetFilePointerEx(static_cast<int64_t>(offset), platform::kFileBegin, nullptr));
    ASSERT_TRUE(file_->WriteFile(data, static_cast<uint32_t>(n), &done));
    ASSERT_EQ(done, n);
  }
  // Waits until the thread has read `to` (no time limit of its own: the
  // test's time-out ends a hang).
  void waitHashed(uint64_t to) {
    while (digest_.hashed() < to) std::this_thread::yield();
  }
  // The digest of the file read afresh.
  std::vector<uint8_t> fresh(DigestKind kind) {
    uint8_t out[kMaxDigestLength];
    // Not an ASSERT, because those can't be used in a function that returns a value.
    EXPECT_TRUE(digestOfFile(*file_, kind, out));
    return {out, out + digestLength(kind)};
  }
  // The argument, finish(), is complete before the body starts, so the file is read afresh only
  // after the running digest has its result. The flags are checked before the bytes they stand
  // for.
  void expectFresh(const RunningDigest::Result& r) {
    ASSERT_TRUE(r.md5Ok);
    ASSERT_TRUE(r.digestOk);
    EXPECT_EQ(std::vector<uint8_t>(r.md5, r.md5 + 16), fresh(DigestKind::kMd5));
    EXPECT_EQ(std::vector<uint8_t>(r.digest, r.digest + 32), fresh(DigestKind::kSha256));
  }

  std::string path_;
  std::unique_ptr<platform::File> file_;
  // Declared after the file, so it is also destroyed before it.
  RunningDigest digest_;
};

TEST_F(RunningDigestFile, SettledBytesAndTheRemainderGiveTheWholeFile) {
  digest_.begin(*file_, true, DigestKind::kSha256);
  digest_.advance(kBytes / 2);
  waitHashed(kBytes / 2);
  // Only the first half was settled, so finish() has to add the other 1.5 MiB itself.
  expectFresh(digest_.finish());
}

TEST_F(RunningDigestFile, AWriteBelowWhatWasReadStartsOver) {
  digest_.begin(*file_, true, DigestKind::kSha256);
  digest_.advance(kBytes);
  // Without this wait the thread might not have reached byte 4096 yet, and the write would test
  // nothing.
  waitHashed(kBytes);
  // Announced before the write, so that the digest knows its earlier reading no longer holds when
  // the bytes change.
  digest_.changing(4096);
  writeAt(4096, "other bytes", 11);
  expectFresh(digest_.finish());
}

TEST_F(RunningDigestFile, ACutBelowWhatWasReadStartsOver) {
  digest_.begin(*file_, true, DigestKind::kSha256);
  digest_.advance(kBytes);
  waitHashed(kBytes);
  digest_.changing(kBytes / 3);
  ASSERT_TRUE(file_->SetFilePointerEx(kBytes / 3, platform::kFileBegin, nullptr));
  // Cuts at the file pointer set just above, at 1048576; with the new tail the file ends up 10
  // bytes longer than that.
  ASSERT_TRUE(file_->SetEndOfFile());
  writeAt(kBytes / 3, "a new tail", 10);
  expectFresh(digest_.finish());
}

TEST_F(RunningDigestFile, AFrontierThatMovesBackStartsOver) {
  digest_.begin(*file_, true, DigestKind::kSha256);
  digest_.advance(kBytes);
  waitHashed(kBytes);
  digest_.advance(kBytes / 4);  // a restart of the plan: the data below may change
  // Byte 1572864 lies above the new frontier of 786432 but below what was already read. No
  // changing() announces it: the backward step of the frontier alone must discard the old reading.
  writeAt(kBytes / 2, "rewritten", 9);
  expectFresh(digest_.finish());
}

TEST_F(RunningDigestFile, ABackgroundReadOfAShortFileIsReadAgainAtTheEnd) {
  digest_.begin(*file_, true, DigestKind::kSha256);
  // Settled beyond the file's end: the thread finds it short, and the end
  // reads the file again from byte 0.
  digest_.advance(kBytes + (4u << 20));
  waitHashed(kBytes);
  // Appended right at the old end, within the range already declared settled, and without a call
  // to changing(). A result for only the first 3 MiB would miss these 5 bytes.
  writeAt(kBytes, "grown", 5);
  expectFresh(digest_.finish());
}

TEST_F(RunningDigestFile, FinishedBeginsOnTheFileAndIsTakenOncePerRun) {
  OrderedDelivery noSink;
  noSink.begin(nullptr, nullptr, 0, true, std::nullopt);
  const RunningDigest::Result& first =
      digest_.finished(noSink, file_.get(), true, DigestKind::kSha256);
  EXPECT_TRUE(digest_.begun());
  expectFresh(first);
  // Taken once: a change after it does not alter what the run took.
  writeAt(0, "changed", 7);
  const RunningDigest::Result& again =
      digest_.finished(noSink, file_.get(), true, DigestKind::kSha256);
  EXPECT_EQ(&again, &first);
  EXPECT_NE(std::vector<uint8_t>(again.md5, again.md5 + 16), fresh(DigestKind::kMd5));
  // A new run takes them afresh.
  digest_.newRun();
  expectFresh(digest_.finished(noSink, file_.get(), true, DigestKind::kSha256));
}

TEST(RunningDigest, FinishedWithoutAFileReadsNothing) {
  OrderedDelivery noSink;
  noSink.begin(nullptr, nullptr, 0, true, std::nullopt);
  RunningDigest digest;
  const RunningDigest::Result& r = digest.finished(noSink, nullptr, true, DigestKind::kSha256);
  EXPECT_FALSE(digest.begun());
  EXPECT_FALSE(r.md5Ok);
  EXPECT_FALSE(r.digestOk);
}

int32_t ZN_CALLBACK takeAll(void*, const uint8_t*, size_t) { return 0; }

TEST(RunningDigest, FinishedForASinkJobAreTheDeliveredBytesDigests) {
  OrderedDelivery sink;
  sink.begin(&takeAll, nullptr, 1 << 20, true, DigestKind::kSha256);
  const std::string bytes = "delivered in order";
  ASSERT_TRUE(sink.accept(0, std::span<const char>(bytes.data(), bytes.size())));
  RunningDigest digest;
  const RunningDigest::Result& r = digest.finished(sink, nullptr, true, DigestKind::kSha256);
  EXPECT_FALSE(digest.begun());  // no file is read for a sink job
  ASSERT_TRUE(r.md5Ok);
  ASSERT_TRUE(r.digestOk);
  Digest md5(DigestKind::kMd5);
  md5.update(bytes.data(), static_cast<uint32_t>(bytes.size()));
  uint8_t expected[kMaxDigestLength];
  ASSERT_TRUE(md5.final(expected));
  EXPECT_EQ(std::vector<uint8_t>(r.md5, r.md5 + 16), std::vector<uint8_t>(expected, expected + 16));
}

}  // namespace
}  // namespace zebnet::engine
