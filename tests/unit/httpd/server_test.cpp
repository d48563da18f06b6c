// The test server's well-behaved side, checked over real loopback sockets.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "httpd/md5.h"
#include "httpd/test_server.h"
#include "raw_client.h"

namespace zebnet::httpd {
namespace {

using testing::RawClient;
using testing::RawResponse;
using testing::requestFor;

// The range and 416 cases below contain offsets picked for this size, and some write 300000 out,
// so they must change with it.
constexpr uint64_t kSize = 300000;  // several 64 KiB chunks and a partial one
constexpr uint32_t kSeed = 7;

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override { server_.addFile("/f.bin", kSize, kSeed); }

  // Opens a new connection for each call, so tests about keep-alive or pipelining use their own
  // RawClient instead.
  RawResponse fetch(std::string_view request, bool head = false) {
    RawClient client(server_.port());
    EXPECT_TRUE(client.send(request));
    return client.readResponse(head);
  }

  TestServer server_;
};

TEST_F(ServerTest, ServesTheWholeFile) {
  const RawResponse response = fetch(requestFor("/f.bin"));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.header("Content-Length"), std::to_string(kSize));
  EXPECT_EQ(response.header("Accept-Ranges"), "bytes");
  EXPECT_FALSE(response.hasHeader("Content-Range"));
  ASSERT_TRUE(response.complete);
  EXPECT_TRUE(response.body == contentOf(kSeed, 0, kSize));
  // The counter covers body bytes only; the headers of this answer are not in it.
  EXPECT_EQ(server_.bodyBytesSent(), kSize);
}

TEST_F(ServerTest, UrlNamesTheLoopbackPort) {
  EXPECT_NE(server_.port(), 0);
  EXPECT_EQ(server_.url("/f.bin"), "http://127.0.0.1:" + std::to_string(server_.port()) + "/f.bin");
}

// Both offsets are inclusive and give the range as served, which can end before the one asked for.
struct RangeCase {
  const char* range;
  uint64_t first;
  uint64_t last;
};

// The third case spans 65536 and 131072, so it crosses two 64 KiB boundaries. The last asks far
// past the end and is cut to 299999, which makes 1000 bytes.
constexpr RangeCase kRanges[] = {
    {"bytes=0-0", 0, 0},
    {"bytes=1000-1999", 1000, 1999},
    {"bytes=65530-131080", 65530, 131080},
    {"bytes=299990-", 299990, kSize - 1},
    {"bytes=5-", 5, kSize - 1},
    {"bytes=299000-999999", 299000, kSize - 1},
};

TEST_F(ServerTest, ServesRanges) {
  for (const RangeCase& c : kRanges) {
    SCOPED_TRACE(c.range);
    const RawResponse response =
        fetch(requestFor("/f.bin", "Range: " + std::string(c.range) + "\r\n"));
    EXPECT_EQ(response.status, 206);
    EXPECT_EQ(response.header("Content-Range"), "bytes " + std::to_string(c.first) + "-" +
                                                    std::to_string(c.last) + "/" +
                                                    std::to_string(kSize));
    EXPECT_EQ(response.header("Accept-Ranges"), "bytes");
    // Both ends count, so bytes=0-0 has length 1.
    EXPECT_EQ(response.header("Content-Length"), std::to_string(c.last - c.first + 1));
    EXPECT_TRUE(response.body == contentOf(kSeed, c.first, c.last - c.first + 1));
  }
}

TEST_F(ServerTest, RangeAtOrPastTheEndIs416) {
  // The last byte is at 299999, so 300000 is the first start that cannot be served.
  for (const char* range : {"bytes=300000-", "bytes=400000-400010"}) {
    SCOPED_TRACE(range);
    const RawResponse response =
        fetch(requestFor("/f.bin", "Range: " + std::string(range) + "\r\n"));
    EXPECT_EQ(response.status, 416);
    EXPECT_EQ(response.header("Content-Range"), "bytes */300000");
    EXPECT_TRUE(response.complete);
  }
}

TEST_F(ServerTest, HeadAnswersHeadersOnly) {
  RawClient client(server_.port());
  ASSERT_TRUE(client.send(requestFor("/f.bin", "", "HEAD")));
  // The flag tells the client that no body follows. Without it, the announced 300000 bytes would
  // be waited for.
  const RawResponse head = client.readResponse(/*headRequest=*/true);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Length"), std::to_string(kSize));
  // The connection carries on with the next request, so no body bytes were sent.
  ASSERT_TRUE(client.send(requestFor("/f.bin", "Range: bytes=0-3\r\n")));
  const RawResponse next = client.readResponse();
  EXPECT_EQ(next.status, 206);
  EXPECT_EQ(next.body, contentOf(kSeed, 0, 4));
}

TEST_F(ServerTest, UnknownPathAndMethod) {
  EXPECT_EQ(fetch(requestFor("/missing")).status, 404);
  // The path exists here, so the answer is about the method, 405 and not 404.
  EXPECT_EQ(fetch(requestFor("/f.bin", "", "POST")).status, 405);
}

TEST_F(ServerTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  RawClient client(server_.port());
  ASSERT_TRUE(client.send(requestFor("/f.bin", "Range: bytes=0-99\r\nX-Order: 1\r\n")));
  const RawResponse first = client.readResponse();
  ASSERT_TRUE(
      client.send(requestFor("/f.bin?again", "User-Agent: zeb/1\r\nRange: bytes=100-\r\n")));
  const RawResponse second = client.readResponse();
  EXPECT_EQ(first.body, contentOf(kSeed, 0, 100));
  // An open range runs to the end of the file: 300000 - 100 = 299900 bytes.
  EXPECT_TRUE(second.body == contentOf(kSeed, 100, kSize - 100));
  RawClient other(server_.port());
  ASSERT_TRUE(other.send(requestFor("/f.bin", "Connection: close\r\n")));
  EXPECT_EQ(other.readResponse().header("Connection"), "close");
  EXPECT_TRUE(other.peerClosed());

  // One copy of the log is taken for the checks below, and its size is asserted first because they
  // index into it.
  const std::vector<RequestRecord> log = server_.log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].target, "/f.bin");
  // Host from requestFor plus the two extra lines, kept in the order they were sent.
  ASSERT_EQ(log[0].headers.size(), 3u);
  EXPECT_EQ(log[0].headers[0], (std::pair<std::string, std::string>("Host", "127.0.0.1")));
  EXPECT_EQ(log[0].headers[1].first, "Range");
  EXPECT_EQ(log[0].headers[2].first, "X-Order");
  EXPECT_TRUE(log[0].hasRange);
  EXPECT_EQ(log[0].rangeStart, 0u);
  EXPECT_EQ(log[0].rangeEnd, 99);
  EXPECT_EQ(log[1].target, "/f.bin?again");
  // The client sent User-Agent, so this lookup also shows that header names match in any case.
  EXPECT_EQ(log[1].header("user-agent"), "zeb/1");
  EXPECT_EQ(log[1].rangeStart, 100u);
  // -1 marks a range with no end given, while a given end such as 99 is stored as sent.
  EXPECT_EQ(log[1].rangeEnd, -1);
  EXPECT_FALSE(log[2].hasRange);
  EXPECT_EQ(log[0].connectionId, log[1].connectionId);
  EXPECT_NE(log[1].connectionId, log[2].connectionId);
  // The query is not part of the path: all three count as requests to /f.bin.
  EXPECT_EQ(log[0].requestNumber, 1u);
  EXPECT_EQ(log[1].requestNumber, 2u);
  EXPECT_EQ(log[2].requestNumber, 3u);

  server_.clearLog();
  EXPECT_TRUE(server_.log().empty());
  // Clearing the log restarts the request numbers but keeps the files, so this is request 1 and
  // still gets its range.
  EXPECT_EQ(fetch(requestFor("/f.bin", "Range: bytes=0-0\r\n")).status, 206);
  ASSERT_EQ(server_.log().size(), 1u);
  EXPECT_EQ(server_.log()[0].requestNumber, 1u);
}

TEST_F(ServerTest, PipelinedRequestsAreAnsweredInOrder) {
  RawClient client(server_.port());
  // The three requests go out in one send, so the server must keep bytes it has read beyond the
  // first request. The 404 in the middle must not end the connection either.
  ASSERT_TRUE(client.send(requestFor("/f.bin", "Range: bytes=0-9\r\n") + requestFor("/missing") +
                          requestFor("/f.bin", "Range: bytes=10-19\r\n")));
  EXPECT_EQ(client.readResponse().body, contentOf(kSeed, 0, 10));
  EXPECT_EQ(client.readResponse().status, 404);
  EXPECT_EQ(client.readResponse().body, contentOf(kSeed, 10, 10));
}

TEST_F(ServerTest, SkipsASmallRequestBody) {
  RawClient client(server_.port());
  ASSERT_TRUE(
      client.send("GET /f.bin HTTP/1.1\r\nContent-Length: 5\r\nRange: bytes=0-1\r\n\r\nhello" +
                  requestFor("/f.bin", "Range: bytes=2-3\r\n")));
  // If the five bytes of hello were not skipped, they would run into the next request line and
  // spoil the second answer.
  EXPECT_EQ(client.readResponse().body, contentOf(kSeed, 0, 2));
  EXPECT_EQ(client.readResponse().body, contentOf(kSeed, 2, 2));
}

TEST_F(ServerTest, FilesCanBeReplacedAndRemoved) {
  // Size and seed both differ from the first file, so an answer from the old content cannot match.
  server_.addFile("/f.bin", 10, 99);
  EXPECT_EQ(fetch(requestFor("/f.bin")).body, contentOf(99, 0, 10));
  server_.removeFile("/f.bin");
  EXPECT_EQ(fetch(requestFor("/f.bin")).status, 404);
}

TEST_F(ServerTest, ConcurrentClientsGetTheirOwnRanges) {
  server_.addFile("/big.bin", 8 << 20, 3);
  constexpr int kClients = 8;
  // Sized before the threads start and never resized while they run. Each thread writes only its
  // own element, so no lock is needed.
  std::vector<std::string> bodies(kClients);
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) {
    threads.emplace_back([this, i, &bodies] {
      RawClient client(server_.port());
      // The 8 MiB file is split into 1 MiB parts: client 2 asks for bytes 2097152 to 3145727.
      const uint64_t first = static_cast<uint64_t>(i) << 20;
      if (!client.send(requestFor("/big.bin", "Range: bytes=" + std::to_string(first) + "-" +
                                                  std::to_string(first + (1 << 20) - 1) +
                                                  "\r\n"))) {
        // The body stays empty after a failed send, and the comparison after the join reports it
        // on the main thread.
        return;
      }
      bodies[static_cast<size_t>(i)] = client.readResponse().body;
    });
  }
  // The bodies may be read only after the join, when the threads have finished writing them.
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kClients; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(bodies[static_cast<size_t>(i)] ==
                contentOf(3, static_cast<uint64_t>(i) << 20, 1 << 20));
  }
  EXPECT_EQ(server_.log().size(), static_cast<size_t>(kClients));
}

TEST_F(ServerTest, LargeTransferHasTheExpectedDigest) {
  constexpr uint64_t kLarge = 16ull << 20;
  server_.addFile("/large.bin", kLarge, 11);
  RawClient client(server_.port());
  ASSERT_TRUE(client.send(requestFor("/large.bin")));
  const RawResponse response = client.readResponse();
  // A short transfer stops the test here, so a wrong digest below means wrong bytes and not
  // missing ones.
  ASSERT_TRUE(response.complete);
  Md5 md5;
  md5.update(reinterpret_cast<const uint8_t*>(response.body.data()), response.body.size());
  EXPECT_EQ(md5.finish(), md5Of(11, kLarge));
}

}  // namespace
}  // namespace zebnet::httpd
