// Fresh downloads: sizes around the small-file and segment limits, the plan
// of a multi-connection run seen in the server log, mirrors and failover.
#include <set>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace zebnet::e2e {
namespace {

// The cases share one handle and one target name, so each job after the first starts with the
// previous case's file on disk and must replace it and report fresh lengths, with nothing counted
// as resumed.
TEST_F(E2eTest, FreshDownloadsAreByteExact) {
  struct Case {
    uint64_t size;
    uint32_t connections;
  };
  // Includes an empty file, a size that does not divide evenly by the connections (3000001 by 3),
  // exactly 8192 bytes for each of 10 connections, and a single connection.
  constexpr Case kCases[] = {{0, 5},       {1000, 5},    {32767, 5},  {10 * 8192, 10},
                             {1 << 20, 5}, {3000001, 3}, {1 << 20, 1}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.size);
    server_.addFile("/f.bin", c.size, 7);
    const Outcome o = run(block(server_.url("/f.bin"), c.connections));
    EXPECT_EQ(o.error, 0) << o.message;
    EXPECT_TRUE(sameAsServed(target(), 7, c.size));
    EXPECT_EQ(HttpGetReceivedLength(handle_), c.size);
    EXPECT_EQ(HttpGetContentLength(handle_), c.size);
    EXPECT_EQ(HttpGetResumedLength(handle_), 0u);
  }
}

TEST_F(E2eTest, SmallFileUsesOneConnection) {
  server_.addFile("/f.bin", 32767, 3);
  const Outcome o = run(block(server_.url("/f.bin"), 5));
  EXPECT_EQ(o.error, 0) << o.message;
  const auto log = server_.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_FALSE(log[0].hasRange);
}

TEST_F(E2eTest, MultiConnectionRunRequestsThePlannedStarts) {
  // Slow enough that every planned connection is opened before slot 0 is done.
  server_.setDefaultRateLimit(2 << 20);
  // At 2 MiB per second the 212992 bytes of slot 0 take about a tenth of a second, which is the
  // time the other four have to open.
  server_.addFile("/f.bin", 1 << 20, 5);
  const Outcome o = run(block(server_.url("/f.bin"), 5));
  EXPECT_EQ(o.error, 0) << o.message;
  EXPECT_TRUE(sameAsServed(target(), 5, 1 << 20));
  const auto log = server_.log();
  ASSERT_GE(log.size(), 5u);
  EXPECT_FALSE(log[0].hasRange);  // the first request starts at byte 0, without Range
  // A set, because requests arrive in no fixed order and a start may be asked for twice; extra
  // starts are tolerated, missing ones are not.
  std::set<uint64_t> starts;
  for (const auto& r : log) {
    if (!r.hasRange) continue;
    EXPECT_EQ(r.rangeEnd, -1);  // always open-ended
    starts.insert(r.rangeStart);
  }
  // 1 MiB / 5 rounded up to a multiple of 8192 is 212992.
  for (uint64_t s : {212992ull, 425984ull, 638976ull, 851968ull}) {
    // An even share of 209715.2 bytes is 25.6 units of 8192, rounded up to 26; the starts are 1 to
    // 4 times the result.
    EXPECT_TRUE(starts.count(s)) << "no request from " << s;
  }
  for (const auto& r : log) {
    EXPECT_EQ(r.header("User-Agent"),
              "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1; .NET CLR 2.0.50727)");
    EXPECT_EQ(r.header("Pragma"), "no-cache");
  }
}

TEST_F(E2eTest, ExtraHeadersAndAgentReachTheServer) {
  server_.addFile("/f.bin", 5000, 1);
  DownParamEx b = block(server_.url("/f.bin"), 1);
  b.userAgent = "zebnet-test/1";
  b.headers = "X-One: 1\r\nX-Two: 2\r\n";
  const Outcome o = run(b);
  EXPECT_EQ(o.error, 0) << o.message;
  const auto log = server_.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].header("User-Agent"), "zebnet-test/1");
  EXPECT_EQ(log[0].header("X-One"), "1");
  EXPECT_EQ(log[0].header("X-Two"), "2");
}

TEST_F(E2eTest, FirstMirrorMissingSecondServes) {
  server_.addFile("/f.bin", 200000, 2);
  // The first path was not added, so the server answers 404 and the job has to move on to the
  // second URL in the list.
  const Outcome o = run(block(server_.url("/missing.bin") + ";" + server_.url("/f.bin"), 3));
  EXPECT_EQ(o.error, 0) << o.message;
  EXPECT_TRUE(sameAsServed(target(), 2, 200000));
  EXPECT_EQ(watcher_.count(8), 1);  // the refusing server is taken out of use
  ASSERT_FALSE(watcher_.hosts().empty());
  // Both URLs have this host, so the check shows that a host is passed, not which mirror it was.
  EXPECT_EQ(watcher_.hosts()[0], "127.0.0.1");
  EXPECT_NE(o.message.find("U2, V1011<R0 E0 B0 S404"), std::string::npos) << o.message;
}

// No file is added, so both URLs are refused: notification 8 comes once for each, and no partial
// target may remain.
TEST_F(E2eTest, AllMirrorsMissingEndsWithTheStatusError) {
  const Outcome o = run(block(server_.url("/a.bin") + ";" + server_.url("/b.bin"), 3));
  EXPECT_EQ(o.error, -7);
  EXPECT_FALSE(std::filesystem::exists(target()));
  EXPECT_EQ(watcher_.count(8), 2);
}

TEST_F(E2eTest, TransientStatusIsRetried) {
  server_.addFile("/f.bin", 100000, 4);
  // The fault applies to request 1 alone; the retry is number 2 and gets the file.
  server_.setFaultsForRequest("/f.bin", 1, httpd::Faults{.status = 500});
  const Outcome o = run(block(server_.url("/f.bin"), 2));
  EXPECT_EQ(o.error, 0) << o.message;
  EXPECT_TRUE(sameAsServed(target(), 4, 100000));
}

TEST_F(E2eTest, DroppedConnectionsRecover) {
  server_.setDefaultRateLimit(4 << 20);
  server_.addFile("/f.bin", 2 << 20, 9);
  // Numbers follow arrival, so whichever connections send requests 2 and 3 are cut, one after 5000
  // bytes and one before its first. Request 1 runs undisturbed.
  server_.setFaultsForRequest("/f.bin", 2, httpd::Faults{.dropAfterBytes = 5000});
  server_.setFaultsForRequest("/f.bin", 3, httpd::Faults{.dropAfterBytes = 0});
  const Outcome o = run(block(server_.url("/f.bin"), 4));
  EXPECT_EQ(o.error, 0) << o.message;
  EXPECT_TRUE(sameAsServed(target(), 9, 2 << 20));
}

TEST_F(E2eTest, PeersAndTheirCapacityRules) {
  server_.addFile("/f.bin", 50000, 1);
  const std::string url = server_.url("/f.bin");
  const Outcome o = run(block(url + ";" + url + ";" + url, 1));
  EXPECT_EQ(o.error, 0) << o.message;
  PeerInfo peers[10];
  // Capacity goes in as the room in the array and comes back as the number of servers. Room for 2
  // with three URLs fails the call; the same URL listed three times still counts as three.
  uint32_t capacity = 2;
  EXPECT_EQ(HttpGetAllPeer(handle_, peers, &capacity), 0u);
  EXPECT_EQ(capacity, 3u);
  EXPECT_EQ(peers[0].error, 10057u);
  capacity = 10;
  EXPECT_EQ(HttpGetAllPeer(handle_, peers, &capacity), 1u);
  EXPECT_EQ(capacity, 3u);
  EXPECT_EQ(peers[0].error, 0u);  // the server that answered
  EXPECT_EQ(peers[0].length, 16);
  EXPECT_EQ(peers[0].address[4], 127);  // sin_addr of 127.0.0.1
  // The port is in network byte order: 8080 would be stored as 31 and 144, and 31 * 256 + 144
  // gives it back.
  EXPECT_EQ((peers[0].address[2] << 8) | peers[0].address[3], server_.port());
  EXPECT_EQ(peers[1].error, 0u);  // not used in this job: cleared, not 10057
  EXPECT_EQ(peers[1].length, 0);
  for (int i = 3; i < 10; ++i) EXPECT_EQ(peers[i].error, 10057u);
}

// The wide start names the file exactly as the host did, whatever GBK can
// hold; a job that fails deletes it under that same name.
TEST_F(E2eTest, WidePathsAreCreatedUnderTheirExactNames) {
  struct Case {
    const char16_t* name;
    const char* utf8;
    bool missing;  // the server has no such file: 404
  };
  const Case kCases[] = {
      {u"\u0645\u0644\u0641.bin", "\xD9\x85\xD9\x84\xD9\x81.bin", false},  // Arabic
      {u"\U0001F600.bin", "\xF0\x9F\x98\x80.bin", false},                  // emoji
      {u"\u4e0b\u8f7d.bin", "\xE4\xB8\x8B\xE8\xBD\xBD.bin", false},        // Chinese
      {u"\U0001F600.bin", "\xF0\x9F\x98\x80.bin", true},
  };
  server_.addFile("/f.bin", 1 << 20, 5);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.utf8);
    // Without this the last case would find the emoji file that the second case left under the
    // same name.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    const std::string folder = dir_.string() + "/";  // ASCII: the temp folder
    // Widening char by char is right for ASCII alone, where each byte is one UTF-16 unit.
    std::u16string path(folder.begin(), folder.end());
    path += c.name;
    const std::u16string url = [&] {
      const std::string u = server_.url(c.missing ? "/none.bin" : "/f.bin");
      return std::u16string(u.begin(), u.end());
    }();
    DownParamExW w{};
    w.size = DOWNPARAMEX_SIZE_80;
    w.filePath = path.c_str();
    w.urls = url.c_str();
    w.connections = 5;
    w.userData = reinterpret_cast<uintptr_t>(&watcher_);
    ASSERT_EQ(HttpDownloadExW(handle_, &w, &Watcher::callback), 1);
    HttpWait(handle_);
    const Outcome o = outcome();
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      names.push_back(e.path().filename().string());
    }
    if (c.missing) {
      EXPECT_EQ(o.error, -7) << o.message;
      EXPECT_TRUE(names.empty());
      continue;
    }
    EXPECT_EQ(o.error, 0) << o.message;
    // Comparing the whole listing also proves that no temporary or misnamed file is left beside
    // the target.
    EXPECT_EQ(names, std::vector<std::string>{c.utf8});
    EXPECT_TRUE(sameAsServed(folder + c.utf8, 5, 1 << 20));
  }
}

}  // namespace
}  // namespace zebnet::e2e
