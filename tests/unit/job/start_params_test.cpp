// The start's parameter checks: block size, extra headers, the URL group,
// connection clamping and the retry limit.
#include <cstring>

#include "job_fixture.h"
#include "support/fake_net_client.h"
#include "support/run_builder.h"

namespace zebnet::testing {
namespace {

TEST_F(JobTest, RefusedSizeFailsWithoutTouchingAnExistingFile) {
  for (uint16_t size : {uint16_t{0}, uint16_t{100}, uint16_t{104}, uint16_t{128}}) {
    SCOPED_TRACE(size);
    writeFile(target(), "keep me");
    DownParamEx b = block(target(), "http://127.0.0.1/f");
    b.size = size;
    EXPECT_EQ(start(b), 1);
    EXPECT_EQ(object_->status.code(), -17);
    EXPECT_EQ(message(), expectedText(diag::Msg::kInvalidParam, -17));
    EXPECT_TRUE(exists(target()));
  }
  ASSERT_EQ(recorder_.seen().size(), 4u);
  for (const auto& n : recorder_.seen()) {
    EXPECT_EQ(n.code, 4u);
    EXPECT_EQ(n.param, 0u);
    EXPECT_EQ(n.thread, std::this_thread::get_id());  // on the caller's thread
  }
  EXPECT_EQ(object_->status.state, 4u);
  EXPECT_EQ(http_.openSessions(), 0);
  EXPECT_EQ(http_.openRequests(), 0);
}

TEST_F(JobTest, NullPathOrUrlsIsNotTakenOn) {
  DownParamEx b = block(target(), "http://127.0.0.1/f");
  b.filePath = nullptr;
  EXPECT_EQ(start(b), 0);
  b = block(target(), nullptr);
  EXPECT_EQ(start(b), 0);
  EXPECT_TRUE(recorder_.seen().empty());
}

TEST_F(JobTest, HeaderBlockSplitsLinesAndChecksTheEnding) {
  struct Case {
    const char* text;
    int32_t error;
    std::vector<std::string> lines;
  };
  const Case kCases[] = {
      {"A: 1\r\nB: 2\r\n", 0, {"A: 1", "B: 2"}},
      {"A: 1\r\nB: 2", -17, {}},
      {"", 0, {}},
      {"A: 1\r\n\r\nB: 2\r\n", 0, {"A: 1", "B: 2"}},
      {"A: 1\nB: 2\r\n", 0, {"A: 1", "B: 2"}},  // a lone LF also separates
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    engine::JobSpec spec;
    object_->status.succeed();
    const bool ok = object_->buildHeaderBlock(c.text, spec);
    EXPECT_EQ(ok, c.error == 0);
    if (!ok) {
      EXPECT_EQ(object_->status.code(), c.error);
      EXPECT_EQ(message(), expectedText(diag::Msg::kBadHeaderFormat, -17));
      continue;
    }
    ASSERT_EQ(spec.headerCount, c.lines.size());
    const char* entry = spec.headers();
    for (const std::string& line : c.lines) {
      EXPECT_EQ(std::string(entry), line + "\r\n");
      entry += std::strlen(entry) + 1;
    }
  }
}

TEST_F(JobTest, UrlGroupParsing) {
  const std::string longPath = "/" + std::string(1499, 'p');  // 1500 characters
  const std::string q548 = "?" + std::string(547, 'q');
  const std::string q549 = "?" + std::string(548, 'q');
  const std::string longUser(128, 'u');
  struct Case {
    std::string group;
    int32_t error;
    uint32_t servers;
    diag::Msg msg;
    int position;
  };
  const Case kCases[] = {
      {"http://a/1;https://b/2;ftp://c/3", -1, 0, diag::Msg::kBadScheme, 3},
      {"http://a/1;  \thttp://b/2", 0, 2, diag::Msg::kSuccess, 0},
      {"http://a/1;;http://b/2", 0, 1, diag::Msg::kSuccess, 0},
      {"  ;http://a/1", -3, 0, diag::Msg::kNoLegalServer, 0},
      {"http://a" + longPath + q549, -2, 0, diag::Msg::kUrlTooLong, 1},
      {"http://a" + longPath + q548, 0, 1, diag::Msg::kSuccess, 0},
      {"http://" + longUser + ":p@a/x", 122, 0, diag::Msg::kCrackUrlFailed, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.group.substr(0, 60));
    object_->status.succeed();
    engine::JobSpec spec;
    const bool ok = object_->parseUrlGroup(c.group.c_str(), spec);
    if (ok) object_->run.begin(spec);
    EXPECT_EQ(ok, c.error == 0);
    EXPECT_EQ(object_->status.code(), c.error);
    if (ok) {
      EXPECT_EQ(object_->run.mirrors().count(), c.servers);
    } else if (c.msg == diag::Msg::kNoLegalServer) {
      EXPECT_EQ(message(), expectedText(c.msg, c.error));
    } else {
      EXPECT_EQ(message(), expectedText(c.msg, c.position, c.error));
    }
  }
}

TEST_F(JobTest, ElevenUrlsGiveTenServersAndTheEleventhIsNeverCracked) {
  std::string group;
  for (int i = 0; i < 10; ++i) group += "http://h" + std::to_string(i) + "/f;";
  group += "bogus://x";  // would fail if it were looked at
  engine::JobSpec spec;
  ASSERT_TRUE(object_->parseUrlGroup(group.c_str(), spec));
  object_->run.begin(spec);
  EXPECT_EQ(object_->run.mirrors().count(), 10u);
  EXPECT_EQ(object_->run.mirrors()[9].target().host, "h9");
  EXPECT_EQ(object_->run.mirrors()[3].index(), 3u);
  EXPECT_EQ(object_->run.mirrors()[3].minSpeed(), 0xFFFFFFFFu);
}

TEST_F(JobTest, ConnectionsAreClampedAndTheRetryLimitScaled) {
  answer404();
  struct Case {
    uint32_t connections;
    uint16_t size;
    uint32_t retry;
    const char* urls;
    uint32_t wantConn;
    uint32_t wantRetry;
  };
  constexpr Case kCases[] = {
      {0, 80, 0, "http://a/f", 5, 100},
      {11, 80, 0, "http://a/f", 10, 200},
      {7, 80, 0, "http://a/f;http://b/f;http://c/f", 7, 46},
      {10, 72, 3, "http://a/f;http://b/f;http://c/f;http://d/f", 10, 7},
      {10, 64, 3, "http://a/f", 10, 200},  // a 64-byte block always gets 20
      {5, 80, 0, "http://a/f;http://b/f;http://c/f", 5, 33},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.urls);
    DownParamEx b = block(target(), c.urls);
    b.size = c.size;
    b.connections = c.connections;
    b.retryLimit = c.retry;
    ASSERT_EQ(start(b), 1);
    EXPECT_EQ(object_->run.spec().connections, c.wantConn);
    EXPECT_EQ(object_->run.spec().connectionsAsked, c.connections);
    EXPECT_EQ(object_->run.mode().scaledRetryLimit(), c.wantRetry);
    object_->waitAndCleanup(platform::kInfinite);
  }
}

TEST_F(JobTest, OwnerWindowAndAgentFollowTheBlock) {
  answer404();
  DownParamEx b = block(target(), "http://a/f");
  b.size = DOWNPARAMEX_SIZE_64;
  b.ownerWindow = reinterpret_cast<void*>(uintptr_t{77});
  b.userAgent = "agent/1";
  ASSERT_EQ(start(b), 1);
  EXPECT_EQ(object_->ownerWindow, kDesktopWindow);
  object_->waitAndCleanup(platform::kInfinite);
  EXPECT_EQ(http_.sessions().back().userAgent, "agent/1");
  b.size = DOWNPARAMEX_SIZE_72;
  b.userAgent = nullptr;
  ASSERT_EQ(start(b), 1);
  EXPECT_EQ(object_->ownerWindow, b.ownerWindow);
  object_->waitAndCleanup(platform::kInfinite);
  EXPECT_EQ(http_.sessions().back().userAgent, kDefaultUserAgent);
}

TEST_F(JobTest, SessionTakesTheTimeOutsAndTheRaisedConnectionLimit) {
  struct Case {
    const char* name;
    uint32_t setError;  // the raise fails with this
    uint32_t connections, connCount;
  };
  constexpr Case kCases[] = {
      {"raised", 0, 10, 10},
      {"raise refused: the limit in effect caps the connections", 87, 10, 2},
      {"raise refused, fewer wanted", 87, 1, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeNetClient http;
    http.setSetMaxConnsError(c.setError);
    DownloadObject object(engine::Environment{&platform::systemClock(), &http});
    object.run.mode().setOpenConnections(c.connections);
    ASSERT_TRUE(object.openSession());
    EXPECT_EQ(object.run.mode().openConnections(), c.connCount);
    EXPECT_EQ(object.savedMaxConnsPerServer, 2u);
    EXPECT_EQ(object.status.code(), 0);
    ASSERT_EQ(http.sessions().size(), 1u);
    EXPECT_EQ(http.sessions()[0].userAgent, kDefaultUserAgent);
    EXPECT_EQ(http.sessions()[0].connectTimeoutMs, kConnectTimeoutMs);
    EXPECT_EQ(http.sessions()[0].receiveTimeoutMs, kReceiveTimeoutMs);
    EXPECT_EQ(http.maxConnsSets(), c.setError != 0 ? std::vector<uint32_t>{}
                                                   : std::vector<uint32_t>{2 + 5 * c.connections});
  }
}

TEST_F(JobTest, TailSharingIsReadOnlyFromABlockOfSize88Or96) {
  answer404();
  for (const uint16_t size : {DOWNPARAMEX_SIZE_64, DOWNPARAMEX_SIZE_72, DOWNPARAMEX_SIZE_80,
                              DOWNPARAMEX_SIZE_88, DOWNPARAMEX_SIZE_96}) {
    for (const uint32_t flags : {0u, ZN_FLAG_TAIL_SHARING}) {
      SCOPED_TRACE(::testing::Message() << size << " " << flags);
      DownParamEx b = block(target(), "http://a/f");
      b.size = size;
      b.flags = flags;
      ASSERT_EQ(start(b), 1);
      EXPECT_EQ(object_->run.spec().flags.tailSharing, size >= DOWNPARAMEX_SIZE_88 && flags != 0);
      object_->waitAndCleanup(platform::kInfinite);
    }
  }
}

TEST_F(JobTest, TagIsCutAtItsLimitOnACharacterBoundary) {
  answer404();
  // 254 ASCII bytes then a two-byte character: the cut at 255 would split it.
  std::string tag(254, 't');
  tag += "\xCF\xC2";
  tag += std::string(44, 'x');
  DownParamEx b = block(target(), "http://a/f");
  b.tag = tag.c_str();
  ASSERT_EQ(start(b), 1);
  EXPECT_EQ(std::strlen(object_->run.spec().tag), 254u);
  object_->waitAndCleanup(platform::kInfinite);
}

}  // namespace
}  // namespace zebnet::testing

namespace zebnet::testing {
namespace {

// ZN_FLAG_KEEP_CONNECTIONS reaches the session with the job's own
// connection count; without it the session keeps nothing.
TEST(KeepConnectionsSession, TheFlagAndTheJobsConnectionsReachTheSession) {
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    FakeNetClient http;
    DownloadObject object(engine::Environment{&platform::systemClock(), &http});
    object.run.begin(RunBuilder(platform::systemClock(), http).keepConnections(keep).spec());
    object.run.mode().setOpenConnections(6);
    ASSERT_TRUE(object.openSession());
    ASSERT_EQ(http.sessions().size(), 1u);
    EXPECT_EQ(http.sessions()[0].keepConnections, keep);
    EXPECT_EQ(http.sessions()[0].ownConnections, 6u);
    EXPECT_FALSE(http.sessions()[0].keepSessions);
  }
}

}  // namespace
}  // namespace zebnet::testing
