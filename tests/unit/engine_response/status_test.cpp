// Status codes of a first response: the classes, what each does to the
// server, the notifications of refused servers, and the credentials question.
#include "support/response_fixture.h"

namespace zebnet::testing {
namespace {

// The tests below show what the classes lead to: 1 counts as a failure, 2 is about credentials, 3
// is a refusal, and 0 is what remains for 200 and 206. Odd values such as 0 and 999 end up in
// class 3, and so do 502 and 503, unlike 500 and 504.
TEST(StatusClass, EachStatusHasItsClass) {
  struct Case {
    uint32_t status, cls;
  };
  constexpr Case kCases[] = {{200, 0}, {206, 0}, {408, 1}, {500, 1}, {504, 1}, {401, 2},
                             {407, 2}, {404, 3}, {416, 3}, {403, 3}, {301, 3}, {503, 3},
                             {502, 3}, {204, 3}, {0, 3},   {999, 3}};
  for (const Case& c : kCases) {
    EXPECT_EQ(engine::ResponseHandler::classifyStatus(c.status), c.cls) << c.status;
  }
}

// Earlier responses and the two run flags decide how a refusal is handled. A new server is
// disabled and the host notified; one that served before gets skipOnce and a failure, without a
// notification. On the first response of a resumed run, 403 and 416 lead to a restart instead and
// leave the server usable.
struct RefusedCase {
  const char* name;
  uint32_t status;
  uint32_t responses;
  uint32_t resumed, awaiting;
  uint32_t result;
  uint32_t notification;  // 0: none
  uint32_t disabled, skipOnce;
  uint32_t failuresBefore, failures;
};

// A server that served before and now refuses is passed over once and
// counted, so that refusing every request takes it out of use at last.
constexpr RefusedCase kRefusedCases[] = {
    {"404 from a new server", 404, 0, 0, 1, kResultServerFailure, ZN_NOTIFY_REFUSED, 1, 0, 0, 0},
    {"404 from a server that served before", 404, 3, 0, 0, kResultServerFailure, 0, 0, 1, 0, 1},
    {"404 served before, at the retry limit", 404, 3, 0, 0, kResultServerFailure, 0, 1, 1, 2, 3},
    {"416 on resuming", 416, 0, 1, 1, kResultRestartMulti, ZN_NOTIFY_RESUME_RESTART, 0, 0, 0, 0},
    {"403 on resuming", 403, 0, 1, 1, kResultRestartMulti, ZN_NOTIFY_RESUME_RESTART, 0, 0, 0, 0},
    {"416 resumed, later response", 416, 0, 1, 0, kResultServerFailure, ZN_NOTIFY_REFUSED, 1, 0, 0,
     0},
    {"416 fresh", 416, 0, 0, 1, kResultServerFailure, ZN_NOTIFY_REFUSED, 1, 0, 0, 0},
    {"503 on resuming", 503, 0, 1, 1, kResultServerFailure, ZN_NOTIFY_REFUSED, 1, 0, 0, 0},
    {"301 not followed", 301, 0, 0, 1, kResultServerFailure, ZN_NOTIFY_REFUSED, 1, 0, 0, 0},
};

TEST_F(ResponseTest, RefusedStatusesTakeTheServerOutOrSkipIt) {
  addServer();
  obj.run.mode().setScaledRetryLimit(3);
  for (const RefusedCase& c : kRefusedCases) {
    SCOPED_TRACE(c.name);
    restartMirrors(obj.run.mirrors());
    setFailures(obj.run.mirrors(), 0, c.failuresBefore);
    noteResponses(obj.run.mirrors(), 0, c.responses);
    const ServerEntry& s = obj.run.mirrors()[0];
    obj.run.targetFile().setResumed(c.resumed);
    obj.run.mode().setAwaitingFirstResponse(c.awaiting);
    seen_.clear();
    send(0, 0, RawAnswer{.status = c.status, .body = "not found"});
    EXPECT_EQ(complete(0), c.result);
    EXPECT_EQ(obj.status.code(), ZN_ERR_HTTP_STATUS);
    EXPECT_EQ(message(), expectedText(diag::Msg::kStatusCode, 1, 1, c.status, ZN_ERR_HTTP_STATUS));
    EXPECT_EQ(s.httpStatus(), c.status);
    EXPECT_EQ(s.disabled(), c.disabled);
    EXPECT_EQ(s.skipOnce(), c.skipOnce);
    EXPECT_EQ(s.failures(), c.failures);
    EXPECT_EQ(s.responses(), c.responses);
    std::vector<Seen> expected;
    if (c.notification != 0) expected.push_back({c.notification, "mirror0.test"});
    EXPECT_EQ(seen_, expected);
    EXPECT_EQ(obj.run.slots()[0].request.get(), nullptr);
    EXPECT_EQ(written_, 0u);
  }
}

TEST_F(ResponseTest, NotificationPointsAtTheServersHostName) {
  addServers(2);
  obj.run.mirrors().takeOutOfUse(0);
  std::vector<uintptr_t> params;
  obj.notifier.userData = reinterpret_cast<uintptr_t>(&params);
  obj.notifier.callback = [](uintptr_t user, uint32_t, uintptr_t param) -> int32_t {
    reinterpret_cast<std::vector<uintptr_t>*>(user)->push_back(param);
    return 0;
  };
  send(0, 0, RawAnswer{.status = 404});
  EXPECT_EQ(complete(0), kResultServerFailure);
  EXPECT_EQ(params, std::vector<uintptr_t>{
                        reinterpret_cast<uintptr_t>(obj.run.mirrors()[1].target().host.c_str())});
  EXPECT_EQ(obj.status.state, ZN_NOTIFY_REFUSED);
  EXPECT_EQ(obj.run.notifications().continueFlag(), 0u);  // the host's answer is kept
}

TEST_F(ResponseTest, TransientStatusesCountAgainstTheRetryLimit) {
  struct Case {
    uint32_t status, failuresBefore, failuresAfter, disabled;
  };
  constexpr Case kCases[] = {
      {500, 0, 1, 0}, {500, 1, 2, 0}, {500, 2, 3, 1}, {408, 2, 3, 1}, {504, 0, 1, 0}};
  addServer();
  obj.run.mode().setScaledRetryLimit(3);
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.status << " after " << c.failuresBefore);
    restartMirrors(obj.run.mirrors());
    setFailures(obj.run.mirrors(), 0, c.failuresBefore);
    const ServerEntry& s = obj.run.mirrors()[0];
    send(0, 0, RawAnswer{.status = c.status});
    EXPECT_EQ(complete(0), kResultServerFailure);
    EXPECT_EQ(s.failures(), c.failuresAfter);
    EXPECT_EQ(s.disabled(), c.disabled);
    EXPECT_EQ(s.skipOnce(), 0u);
    EXPECT_EQ(obj.status.code(), ZN_ERR_HTTP_STATUS);
    EXPECT_EQ(message(), expectedText(diag::Msg::kStatusCode, 1, 1, c.status, ZN_ERR_HTTP_STATUS));
    EXPECT_TRUE(seen_.empty());
  }
}

struct CredentialsCase {
  const char* name;
  uint32_t status;
  uint32_t responses;
  bool asked;  // answered "cancelled": there is no dialog to ask with
  uint32_t result;
  int32_t lastError;
  diag::Msg text;  // kStatusCode: the status text stays
  uint32_t disabled;
  uint32_t failuresBefore, failures;
};

// Sent again without asking to a server that served before, but counted: a
// server that answers 401 for good after good answers drops out.
constexpr CredentialsCase kCredentialsCases[] = {
    {"cancelled", 401, 0, true, kResultServerFailure, 1223, diag::Msg::kPasswordCancelled, 1, 0, 0},
    {"proxy: cancelled", 407, 0, true, kResultServerFailure, 1223, diag::Msg::kPasswordCancelled, 1,
     0, 0},
    {"served before: not asked", 401, 2, false, kResultCredentialsRetry, ZN_ERR_HTTP_STATUS,
     diag::Msg::kStatusCode, 0, 0, 1},
    {"served before, at the retry limit", 407, 2, false, kResultCredentialsRetry,
     ZN_ERR_HTTP_STATUS, diag::Msg::kStatusCode, 1, 2, 3},
};

TEST_F(ResponseTest, CredentialsAreAskedForOnceAServerWantsThem) {
  for (const CredentialsCase& c : kCredentialsCases) {
    SCOPED_TRACE(c.name);
    FakeNetClient client;
    const std::unique_ptr<TestRun> made = RunBuilder(clock, client).events().mirrors(1).build();
    TestRun& o = *made;
    o.run.plan()[0] = Segment{0, 100, 0, -1};
    noteResponses(o.run.mirrors(), 0, c.responses);
    setFailures(o.run.mirrors(), 0, c.failuresBefore);
    o.run.mode().setScaledRetryLimit(3);
    client.respondAlways(RawAnswer{.status = c.status});
    ASSERT_TRUE(o.run.requests().issueRequest(0, 0));

    uint64_t bytes = 0;
    EXPECT_EQ(o.run.responses().handleCompletion(0, &bytes), c.result);
    EXPECT_EQ(o.status.code(), c.lastError);
    const std::string text =
        c.text == diag::Msg::kStatusCode
            ? expectedText(diag::Msg::kStatusCode, 1, 1, c.status, ZN_ERR_HTTP_STATUS)
            : expectedText(c.text, c.lastError);
    EXPECT_EQ(std::string(o.status.message()), text);
    EXPECT_EQ(o.run.mirrors()[0].disabled(), c.disabled);
    EXPECT_EQ(o.run.mirrors()[0].lastError(), c.asked ? static_cast<uint32_t>(c.lastError) : 0u);
    EXPECT_EQ(o.run.mirrors()[0].failures(), c.failures);
    EXPECT_EQ(o.run.slots()[0].request.get(), nullptr);
  }
}

}  // namespace
}  // namespace zebnet::testing
