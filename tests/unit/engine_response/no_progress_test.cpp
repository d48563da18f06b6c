// The retry budget of a job that makes no progress (the counting rule itself
// is the mirrors', engine_servers/mirror_rules_test.cpp): the budget is that
// of one connection while the job runs
// on one, a connection that has just failed waits before it asks the same
// mirror again, and the job ends with the failure that kept recurring.  The
// loop cases run the event loop on the fake client and the fake clock, and
// bound the requests and the fake time they take.
#include <algorithm>
#include <string>

#include "support/response_fixture.h"

namespace zebnet::testing {
namespace {

constexpr uint32_t kPauseMs = 5000;

class NoProgressTest : public ResponseTest {
 protected:
  void prepare() override {
    ResponseTest::prepare();
    obj.run.setStopEvent(platform::Event::create());
    ASSERT_TRUE(obj.run.stopEvent());
    obj.notifier.callback = &NoProgressTest::watchReceived;
  }

  // The most the received length has shown at any progress notification.
  static int32_t watchReceived(uintptr_t self, uint32_t code, uintptr_t param) {
    auto* test = reinterpret_cast<NoProgressTest*>(self);
    test->mostReceived_ = std::max<uint64_t>(test->mostReceived_, test->obj.status.receivedLength);
    return record(self, code, param);
  }
  uint64_t mostReceived_ = 0;

  // A fresh run on the `connections` connections its job asked for
  // (newJob), before its first answer.
  void freshRun(uint32_t connections) {
    obj.run.mode().setSingleStream(0);
    obj.run.mode().setOpenConnections(connections);
    obj.run.mode().setAwaitingFirstResponse(1);
    obj.status.contentLength = 0;
    obj.run.plan()[0] = Segment{0, 0, 0, -1};
  }

  // A new job asked for `connections` connections and, when given, a limit
  // of `retryLimit` failures per mirror on one, with `count` mirrors none
  // tried yet.
  void newJob(uint32_t count, uint32_t connections, uint32_t retryLimit = 0) {
    restart([&](RunBuilder& b) { b.connections(connections).retryLimit(retryLimit); });
    for (uint32_t k = 0; k < count; ++k) addServer();
  }

  struct Outcome {
    bool succeeded;
    uint32_t elapsedMs;
    size_t requests;
  };
  Outcome runFromSlotZero() {
    const uint32_t before = clock.GetTickCount();
    const size_t requestsBefore = http.requestCount();
    const bool issued = obj.run.requests().issueRequest(0, 0);
    const bool succeeded = issued && obj.run.eventLoop();
    return {succeeded, clock.GetTickCount() - before, http.requestCount() - requestsBefore};
  }
};

// ---- the budget by mode ----------------------------------------------------

TEST_F(NoProgressTest, TheBudgetIsOneConnectionsWhileTheJobRunsOnOne) {
  struct Case {
    const char* name;
    uint32_t singleStream;
    uint32_t awaiting;
    uint32_t scaled;
    uint32_t one;
    uint32_t limit;
  };
  constexpr Case kCases[] = {
      {"several connections, transferring", 0, 0, 15, 3, 15},
      {"before the first answer", 0, 1, 15, 3, 3},
      {"single stream", 1, 0, 15, 3, 3},
      {"single stream before its first answer", 1, 1, 15, 3, 3},
      {"no limit of one connection known", 1, 0, 15, 0, 15},
      {"one connection's limit above the scaled one", 1, 0, 2, 3, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    restart([&](RunBuilder& b) { b.retryLimit(c.one); });
    obj.run.mode().setSingleStream(c.singleStream);
    obj.run.mode().setAwaitingFirstResponse(c.awaiting);
    obj.run.mode().setScaledRetryLimit(c.scaled);
    EXPECT_EQ(obj.run.failureLimit(), c.limit);
  }
}

// ---- the pause before asking the same mirror again -------------------------

TEST_F(NoProgressTest, AConnectionWaitsBeforeItAsksTheMirrorThatFailedIt) {
  struct Case {
    const char* name;
    bool progress;          // the failed answer moved its segment on
    bool secondMirror;      // another mirror, not tried yet, is in use
    uint32_t requestAgeMs;  // how long ago the failed request went out
    bool deferred;
  };
  constexpr Case kCases[] = {
      {"refused at once: waits", false, false, 0, true},
      {"failed after 4.9 s: waits the rest", false, false, 4900, true},
      {"timed out after the pause: asks at once", false, false, kPauseMs, false},
      {"it moved the file on: asks at once", true, false, 0, false},
      {"another mirror is next: asks it at once", false, true, 0, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    newJob(c.secondMirror ? 2 : 1, 5);
    http.respondAlways(RawAnswer{.status = 503});
    freshRun(5);
    obj.run.mode().setAwaitingFirstResponse(0);
    ASSERT_TRUE(obj.run.requests().issueRequest(0, 0));
    obj.run.requests().closeSlot(0);
    setFailures(obj.run.mirrors(), obj.run.slots()[0].server, 1);
    clock.advance(c.requestAgeMs);
    obj.run.responses().noteServed(c.progress);
    const size_t before = http.requestCount();
    uint32_t done = 0;
    EXPECT_TRUE(obj.run.actOnResult(kResultServerFailure, 0, 0, done));
    EXPECT_EQ(obj.run.retryPause().deferred(0), c.deferred);
    EXPECT_EQ(http.requestCount(), before + (c.deferred ? 0 : 1));
    if (c.deferred) {
      // Nothing is asked until the pause is over; then the request goes out.
      clock.advance(kPauseMs - c.requestAgeMs - 1);
      EXPECT_TRUE(obj.run.retryPause().issueDueRequests(obj.run.readClock()));
      EXPECT_EQ(http.requestCount(), before);
      clock.advance(1);
      EXPECT_TRUE(obj.run.retryPause().issueDueRequests(obj.run.readClock()));
      EXPECT_EQ(http.requestCount(), before + 1);
      EXPECT_FALSE(obj.run.retryPause().pending());
    }
    for (uint32_t i = 0; i < kMaxSlots; ++i) obj.run.requests().closeSlot(i);
    obj.run.retryPause().clear();
  }
}

// ---- whole runs that cannot progress ---------------------------------------

TEST_F(NoProgressTest, AJobThatCannotProgressEndsOnItsBudgetWithTheRecurringFailure) {
  constexpr uint64_t kLength = 256 << 10;
  struct Case {
    const char* name;
    RawAnswer answer;
    uint32_t connections;
    int32_t error;
    size_t requests;
    uint32_t elapsedMs;  // fake time: the pauses between the requests
  };
  const Case kCases[] = {
      {"every request times out", RawAnswer{.sendError = 12002}, 5, 12002, 3, 2 * kPauseMs},
      {"every request is refused", RawAnswer{.status = 500}, 5, ZN_ERR_HTTP_STATUS, 3,
       2 * kPauseMs},
      // Each answer is cut after the same first half, with no length to
      // tell: the first one turns the job into one stream, then every
      // restart from byte 0 brings nothing new.  Each restart pauses first.
      {"every answer is cut, without a length",
       RawAnswer{.body = pattern(kLength / 2), .chunk = 32 << 10, .readError = 12030}, 5, 12030, 4,
       3 * kPauseMs},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    newJob(1, c.connections, 3);
    obj.run.mode().setScaledRetryLimit(15);  // 3 scaled by 5 connections on one mirror
    obj.run.recurringFailure().clear();
    mostReceived_ = 0;
    obj.status.succeed();
    // Answers that end in one completion alternate with answers that come
    // in several: the bytes of a failed answer's last completion belong to
    // the run it ended, never to the one that starts over after it.
    http.setHandler([&](const FakeNetRequest& request) {
      RawAnswer answer = c.answer;
      if (request.seq % 2 == 1) answer.chunk = 0;
      return FakeNetResponse(answer);
    });
    freshRun(c.connections);
    const Outcome out = runFromSlotZero();
    EXPECT_FALSE(out.succeeded);
    EXPECT_EQ(obj.status.code(), c.error);
    EXPECT_EQ(out.requests, c.requests);
    EXPECT_EQ(out.elapsedMs, c.elapsedMs);
    EXPECT_EQ(obj.run.mirrors()[0].disabled(), 1u);
    EXPECT_EQ(obj.status.receivedLength, 0u);
    // Every restart empties the file: never more shown than one answer brought.
    EXPECT_LE(mostReceived_, c.answer.body.size());
  }
}

// The single mirror's answer from the request's Range on: 64 KiB more of
// the file than any answer before, then cut (the body ends short, or the
// read fails with `readError`), unless that reaches the end.
RawAnswer cutAfter64KiB(const FakeNetRequest& request, uint64_t length, uint32_t readError) {
  const std::string range = addedHeader(request, "Range");
  const uint64_t from = range.empty() ? 0 : std::stoull(range.substr(6));
  const uint64_t to = std::min<uint64_t>(from + (64 << 10), length);
  RawAnswer r{.status = from == 0 ? 200u : 206u,
              .body = pattern(to - from, from),
              .readError = to < length ? readError : 0u};
  r.headers = {{"Content-Length", std::to_string(length - from)}, {"Accept-Ranges", "bytes"}};
  if (from != 0) {
    r.headers.push_back({"Content-Range", "bytes " + std::to_string(from) + "-" +
                                              std::to_string(length - 1) + "/" +
                                              std::to_string(length)});
  }
  return r;
}

TEST_F(NoProgressTest, AJobThatProgressesKeepsTheScaledBudget) {
  // Each answer of the single mirror brings 64 KiB more than any before
  // and is then cut: the job progresses every time, so its failures are
  // cleared and it gets the whole file however many answers it takes.
  constexpr uint64_t kLength = 512 << 10;
  newJob(1, 1, 3);
  obj.run.mode().setScaledRetryLimit(15);
  http.setHandler([&](const FakeNetRequest& request) {
    return FakeNetResponse(cutAfter64KiB(request, kLength, 12030));
  });
  freshRun(1);
  const Outcome out = runFromSlotZero();
  EXPECT_TRUE(out.succeeded);
  EXPECT_EQ(obj.status.code(), 0);
  EXPECT_EQ(out.requests, 8u);
  EXPECT_EQ(obj.run.mirrors()[0].disabled(), 0u);
  EXPECT_EQ(fileBytes(), pattern(kLength));
}

TEST_F(NoProgressTest, AnswersCutInTheCompletionThatBroughtThemStillProgress) {
  // A fast stream: each answer's bytes are all there when its head comes,
  // 64 KiB more than any answer before, and the answer is cut right after
  // them, before the job ever waited on it.  Every answer moved the file on,
  // so the job keeps asking (on one connection, its first answer never
  // having gone on reading) and gets the whole file.
  constexpr uint64_t kLength = 512 << 10;
  struct Case {
    const char* name;
    uint32_t readError;  // 0: the body just ends, short of its length
  };
  constexpr Case kCases[] = {
      {"the body ends short", 0},
      {"the read fails", 12030},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    newJob(1, 5, 3);
    obj.run.mode().setScaledRetryLimit(15);  // 3 scaled by 5 connections on one mirror
    obj.run.recurringFailure().clear();
    obj.status.succeed();
    http.setHandler([&](const FakeNetRequest& request) {
      RawAnswer r = cutAfter64KiB(request, kLength, c.readError);
      r.initial = r.body.size();  // the whole answer there with its head
      r.chunk = 0;
      return FakeNetResponse(r);
    });
    freshRun(5);
    const Outcome out = runFromSlotZero();
    EXPECT_TRUE(out.succeeded);
    EXPECT_EQ(obj.status.code(), 0);
    EXPECT_EQ(out.requests, 8u);
    EXPECT_EQ(out.elapsedMs, 0u);  // each answer moved the file on: asked again at once
    EXPECT_EQ(obj.run.mirrors()[0].disabled(), 0u);
    EXPECT_TRUE(fileBytes() == pattern(kLength)) << "the file is not the served one";
    for (uint32_t i = 0; i < kMaxSlots; ++i) obj.run.requests().closeSlot(i);
  }
}

}  // namespace
}  // namespace zebnet::testing
