// Reading bodies without waiting: views of the request's own buffer, the end,
// early ends of each framing, and the bounded buffer that keeps memory flat.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "httpd/content.h"
#include "httpd/test_server.h"
#include "net/curl_transfer.h"
#include "net_harness.h"

namespace zebnet::net_test {
namespace {

TEST(BodyRead, ViewsAddUpToTheFile) {
  struct Case {
    const char* name;
    uint64_t size;
  };
  constexpr Case kCases[] = {
      {"empty", 0}, {"one byte", 1}, {"one view", 8192}, {"several MiB", 3 << 20}};
  httpd::TestServer server;
  Harness h;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    server.addFile("/f.bin", c.size, 11);
    Sink sink;
    const auto request = h.open(Harness::local(server.port(), "/f.bin"), sink);
    ASSERT_EQ(Harness::send(*request, sink), 0u);
    const Body body = Harness::readAll(*request, sink);
    EXPECT_TRUE(body.ended);
    EXPECT_EQ(body.error, 0u);
    EXPECT_EQ(body.bytes.size(), c.size);
    EXPECT_TRUE(body.bytes == httpd::contentOf(11, 0, c.size));
    EXPECT_LE(body.largestView, net::curl::kMaxReadBytes);
    // The end stays the end.
    EXPECT_EQ(request->read().kind, net::ReadResult::Kind::kEnd);
    Harness::close(*request, sink);
  }
}

TEST(BodyRead, AViewLiesInTheRequestsBufferAndStaysUntilTheNextRead) {
  // The bytes are not copied out: successive views walk through one buffer,
  // and what a view shows does not change while the transfer goes on.
  httpd::TestServer server;
  server.addFile("/f.bin", 2 << 20, 3);
  Harness h;
  Sink sink;
  const auto request = h.open(Harness::local(server.port(), "/f.bin"), sink);
  ASSERT_EQ(Harness::send(*request, sink), 0u);
  std::string bytes;
  const char* lowest = nullptr;
  const char* highest = nullptr;
  while (true) {
    const net::ReadResult got = request->read();
    if (got.kind == net::ReadResult::Kind::kPending) {
      ASSERT_EQ(sink.wait(), 0u);
      continue;
    }
    if (got.kind != net::ReadResult::Kind::kBytes) break;
    const std::string copy(got.bytes.data(), got.bytes.size());
    std::this_thread::sleep_for(std::chrono::microseconds(200));  // the transfer goes on
    EXPECT_EQ(std::string(got.bytes.data(), got.bytes.size()), copy);
    if (lowest == nullptr || got.bytes.data() < lowest) lowest = got.bytes.data();
    if (highest == nullptr || got.bytes.data() + got.bytes.size() > highest) {
      highest = got.bytes.data() + got.bytes.size();
    }
    bytes += copy;
  }
  EXPECT_TRUE(bytes == httpd::contentOf(3, 0, 2 << 20));
  // Every view came out of one region no larger than the body buffer.
  EXPECT_LE(static_cast<size_t>(highest - lowest), net::curl::kBodyBufferBytes);
  Harness::close(*request, sink);
}

TEST(BodyRead, AnOpenEndedRangeGivesTheTail) {
  httpd::TestServer server;
  server.addFile("/f.bin", 1 << 20, 4);
  Harness h;
  Sink sink;
  const auto request = h.open(Harness::local(server.port(), "/f.bin"), sink,
                              {.range = net::ByteRange{.first = 1000000}});
  ASSERT_EQ(Harness::send(*request, sink), 0u);
  const Body body = Harness::readAll(*request, sink);
  EXPECT_TRUE(body.ended);
  EXPECT_TRUE(body.bytes == httpd::contentOf(4, 1000000, (1 << 20) - 1000000));
  Harness::close(*request, sink);
}

TEST(BodyRead, AReaderThatStopsHoldsTheTransferBack) {
  // While nobody reads, the transfer pauses once its buffer is full: the
  // server can get rid of no more than that buffer plus the sockets' own.
  constexpr uint64_t kSize = 48ull << 20;
  constexpr uint64_t kBound = 24ull << 20;
  httpd::TestServer server;
  server.addFile("/big.bin", kSize, 21);
  Harness h;
  Sink sink;
  const auto request = h.open(Harness::local(server.port(), "/big.bin"), sink);
  ASSERT_EQ(Harness::send(*request, sink), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_LT(server.bodyBytesSent(), kBound);
  const Body body = Harness::readAll(*request, sink);
  EXPECT_TRUE(body.ended);
  ASSERT_EQ(body.bytes.size(), kSize);
  EXPECT_TRUE(body.bytes == httpd::contentOf(21, 0, kSize));
  Harness::close(*request, sink);
}

TEST(BodyRead, HowEachFramingEnds) {
  // A body shorter than its Content-Length simply ends: the reader measures
  // it against the length.  A chunked body is whole only with its last
  // chunk; one that ends before it is cut.
  constexpr uint32_t kNone = 0;
  constexpr uint64_t kSize = 1 << 20;
  const std::string ten = httpd::contentOf(6, 0, 10);
  const std::string chunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* name;
    httpd::Faults faults;
    uint64_t bytes;  // what arrives
    uint32_t error;  // kNone: the body ends
  };
  const Case cases[] = {
      {"whole", {}, kSize, kNone},
      {"shorter than its Content-Length", httpd::Faults{.dropAfterBytes = 300000}, 300000, kNone},
      {"announced longer than sent", httpd::Faults{.contentLengthDelta = 5000}, kSize, kNone},
      {"ended by closing", httpd::Faults{.omitContentLength = true}, kSize, kNone},
      {"chunked, whole",
       httpd::Faults{.rawResponse = chunkedHead + "a\r\n" + ten + "\r\n0\r\n\r\n"}, 10, kNone},
      {"chunked, cut in a chunk",
       httpd::Faults{.rawResponse = chunkedHead + "a\r\n" + ten.substr(0, 4)}, 4,
       net::kErrorConnectionAborted},
      {"chunked, every byte but no last chunk",
       httpd::Faults{.rawResponse = chunkedHead + "a\r\n" + ten + "\r\n"}, 10,
       net::kErrorConnectionAborted},
      {"chunked, cut right after the head", httpd::Faults{.rawResponse = chunkedHead}, 0,
       net::kErrorConnectionAborted},
  };
  httpd::TestServer server;
  server.addFile("/f.bin", kSize, 6);
  Harness h;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.setFaults("/f.bin", c.faults);
    Sink sink;
    const auto request = h.open(Harness::local(server.port(), "/f.bin"), sink);
    ASSERT_EQ(Harness::send(*request, sink), 0u);
    const Body body = Harness::readAll(*request, sink);
    EXPECT_EQ(body.ended, c.error == kNone);
    EXPECT_EQ(body.error, c.error);
    EXPECT_EQ(body.bytes.size(), c.bytes);
    EXPECT_TRUE(body.bytes == httpd::contentOf(6, 0, body.bytes.size()));
    Harness::close(*request, sink);
  }
}

TEST(BodyRead, ExactlyOneCompletionPerPendingRead) {
  httpd::TestServer server;
  server.addFile("/f.bin", 512 << 10, 8);
  server.setDefaultRateLimit(2 << 20);  // slow enough that reads do wait
  Harness h;
  Sink sink;
  const auto request = h.open(Harness::local(server.port(), "/f.bin"), sink);
  ASSERT_EQ(Harness::send(*request, sink), 0u);
  ASSERT_EQ(sink.completions.load(), 1);
  int pendings = 0;
  size_t total = 0;
  while (true) {
    const net::ReadResult got = request->read();
    if (got.kind == net::ReadResult::Kind::kEnd) break;
    if (got.kind == net::ReadResult::Kind::kBytes) {
      total += got.bytes.size();
      continue;
    }
    ASSERT_EQ(got.kind, net::ReadResult::Kind::kPending);
    ++pendings;
    ASSERT_EQ(sink.wait(), 0u);
    ASSERT_EQ(sink.completions.load(), 1 + pendings);
  }
  EXPECT_EQ(total, 512u << 10);
  EXPECT_GT(pendings, 0);
  Harness::close(*request, sink);
  EXPECT_EQ(sink.completions.load(), 1 + pendings);
}

TEST(BodyRead, NothingToReadBeforeTheSendHasCompleted) {
  httpd::TestServer server;
  server.addFile("/f.bin", 1000, 1);
  Harness h;
  Sink sink;
  const auto request = h.open(Harness::local(server.port(), "/f.bin"), sink);
  const net::ReadResult early = request->read();
  EXPECT_EQ(early.kind, net::ReadResult::Kind::kError);
  EXPECT_EQ(early.error, net::kErrorIncorrectHandleState);
  Harness::close(*request, sink);
}

}  // namespace
}  // namespace zebnet::net_test
