// Servers that make a job fetch the same bytes again and again: answers cut
// every time, and a resumed run that has to start over from byte 0.  The job
// must end in a bounded number of requests, having pulled a bounded amount of
// data, and never report a cut file as a success.
//
// A single stream that starts over after a failure pauses 5 s first, on the
// real clock here: each case is sized to two such restarts (the retry limit
// gives the server up at its second failure), about 10 s each.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "fault_support.h"
#include "httpd/test_server.h"

namespace zebnet::faults {
namespace {

constexpr uint32_t kSeed = 53;
constexpr uint64_t kSize = 4 << 20;
constexpr uint64_t kFloor = 16 << 20;

class BoundedWork : public ::testing::Test {
 protected:
  BoundedWork() : dir_(::testing::UnitTest::GetInstance()->current_test_info()->name()) {}

  JobSpec spec(uint32_t connections, uint32_t resume) const {
    JobSpec s;
    s.path = dir_.file("f.bin");
    s.urls = server_.url("/f.bin");
    s.connections = connections;
    // The library scales the limit by the connections per server: either
    // way the one server is given up at its second failure.
    s.retryLimit = 2 / connections;
    s.resume = resume;
    s.tag = "bounded";
    return s;
  }

  ScratchDir dir_;
  httpd::TestServer server_;
};

TEST_F(BoundedWork, AServerThatCutsEveryAnswerEndsTheJob) {
  // Ranges are ignored, so the run goes on as one stream from byte 0, and
  // every answer ends halfway.  Every answer but the first brings nothing
  // new: the server's failures add up instead of being forgiven.
  server_.addFile("/f.bin", kSize, kSeed);
  // The rate makes the data come in pieces, as from a distant server: each
  // answer brings its bytes over many reads before it ends.
  server_.setFaults(
      "/f.bin",
      httpd::Faults{.ignoreRange = true, .dropAfterBytes = kSize / 2, .rateLimit = 8 << 20});
  const JobSpec s = spec(2, 0);
  const JobResult r = runJob(s);
  ASSERT_FALSE(r.hung) << r.message;
  EXPECT_NE(r.error, 0) << r.message;
  // The first request, the ranged ones refused, and two starts from byte 0.
  EXPECT_LE(server_.log().size(), 6u);
  // The answers cut at half the file, and whatever the refused one had in
  // flight: far below twice the floor of what may be fetched again.
  EXPECT_LE(server_.bodyBytesSent(), 2 * std::max(kSize, kFloor));
  EXPECT_EQ(inspectLeftover(s.path, s.tag, kSeed, kSize).kind, Leftover::kAbsent);
}

TEST_F(BoundedWork, AResumedRunStartingOverIsNotFooledByAShortAnswer) {
  server_.addFile("/f.bin", kSize, kSeed);
  // A first job stopped halfway leaves a partial file with its record.
  server_.setDefaultRateLimit(1 << 20);
  JobSpec first = spec(4, 1);
  first.retryLimit = 0;
  first.cancelAfterBytes = kSize / 2;
  const JobResult stopped = runJob(first);
  ASSERT_EQ(stopped.error, ZN_ERR_CANCELLED) << stopped.message;
  const LeftoverCheck partial = inspectLeftover(first.path, first.tag, kSeed, kSize);
  ASSERT_EQ(partial.kind, Leftover::kResumable) << partial.why;
  ASSERT_GT(partial.keptBytes, 0u);

  // Now the server ignores ranges and says nothing of them: the resumed run
  // starts over from byte 0 on one stream.  Its answers carry no length and
  // end halfway; the file is known to be longer, so none is the whole file.
  server_.setDefaultRateLimit(0);
  server_.clearLog();
  server_.setFaults("/f.bin", httpd::Faults{.ignoreRange = true,
                                            .omitAcceptRanges = true,
                                            .omitContentLength = true,
                                            .dropAfterBytes = kSize / 2});
  const JobSpec s = spec(1, 1);
  const JobResult r = runJob(s);
  ASSERT_FALSE(r.hung) << r.message;
  EXPECT_NE(r.error, 0) << r.message;
  // The resumed request, then two from byte 0.
  EXPECT_EQ(server_.log().size(), 3u);
  // Whatever is left is nothing, or a record whose bytes are right.
  const LeftoverCheck left = inspectLeftover(s.path, s.tag, kSeed, kSize);
  EXPECT_NE(left.kind, Leftover::kInvalid) << left.why;
}

}  // namespace
}  // namespace zebnet::faults
