// Reading bodies with no-wait reads: the bytes, the end, early ends, and the
// bounded buffer that keeps memory flat.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "client_harness.h"
#include "httpd/content.h"
#include "httpd/test_server.h"
#include "platform/last_error.h"

namespace zebnet::client_test {
namespace {

TEST(BodyRead, ChunksEqualTheFile) {
  struct Case {
    const char* name;
    uint64_t size;
  };
  constexpr Case kCases[] = {
      {"empty", 0}, {"one byte", 1}, {"one read", 8192}, {"several MiB", 3 << 20}};
  httpd::TestServer server;
  Harness h;
  const auto connect = h.connect(server.port());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    server.addFile("/f.bin", c.size, 11);
    Probe probe;
    const auto request = h.open(connect, "/f.bin", probe);
    const auto sent = h.send(request, probe);
    ASSERT_TRUE(sent.has_value());
    ASSERT_EQ(sent->dwResult, 1u);
    const Body body = h.readAll(request, probe);
    EXPECT_TRUE(body.ended);
    EXPECT_EQ(body.error, 0u);
    EXPECT_EQ(body.bytes.size(), c.size);
    EXPECT_TRUE(body.bytes == httpd::contentOf(11, 0, c.size));
    // The end stays the end.
    const Body again = h.readAll(request, probe);
    EXPECT_TRUE(again.ended);
    EXPECT_TRUE(again.bytes.empty());
    h.close(request, probe);
  }
}

TEST(BodyRead, AnOpenEndedRangeGivesTheTail) {
  httpd::TestServer server;
  server.addFile("/f.bin", 1 << 20, 4);
  Harness h;
  Probe probe;
  const auto request = h.open(h.connect(server.port()), "/f.bin", probe);
  ASSERT_TRUE(h.client.HttpAddRequestHeadersA(request, "Range: bytes=1000000-\r\n", -1,
                                              platform::kAddReqFlagAdd));
  ASSERT_EQ(h.send(request, probe)->dwResult, 1u);
  const Body body = h.readAll(request, probe);
  EXPECT_TRUE(body.ended);
  EXPECT_TRUE(body.bytes == httpd::contentOf(4, 1000000, (1 << 20) - 1000000));
  h.close(request, probe);
}

TEST(BodyRead, AReaderThatStopsHoldsTheTransferBack) {
  // While nobody reads, the transfer pauses once its buffer is full: the
  // server can get rid of no more than that buffer plus the sockets' own.
  constexpr uint64_t kSize = 48ull << 20;
  constexpr uint64_t kBound = 24ull << 20;
  httpd::TestServer server;
  server.addFile("/big.bin", kSize, 21);
  Harness h;
  Probe probe;
  const auto request = h.open(h.connect(server.port()), "/big.bin", probe);
  ASSERT_EQ(h.send(request, probe)->dwResult, 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_LT(server.bodyBytesSent(), kBound);
  // Then everything arrives, in order, as it is read.
  const Body body = h.readAll(request, probe);
  EXPECT_TRUE(body.ended);
  ASSERT_EQ(body.bytes.size(), kSize);
  EXPECT_TRUE(body.bytes == httpd::contentOf(21, 0, kSize));
  h.close(request, probe);
}

TEST(BodyRead, ADroppedConnectionEndsTheBodyEarly) {
  struct Case {
    const char* name;
    httpd::Faults faults;
  };
  const Case cases[] = {
      {"dropped with a Content-Length", httpd::Faults{.dropAfterBytes = 100000}},
      {"announced longer than sent", httpd::Faults{.contentLengthDelta = 5000}},
      {"dropped without a Content-Length",
       httpd::Faults{.omitContentLength = true, .dropAfterBytes = 100000}},
  };
  constexpr uint64_t kSize = 1 << 20;
  httpd::TestServer server;
  server.addFile("/f.bin", kSize, 2);
  Harness h;
  const auto connect = h.connect(server.port());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.setFaults("/f.bin", c.faults);
    Probe probe;
    const auto request = h.open(connect, "/f.bin", probe);
    ASSERT_EQ(h.send(request, probe)->dwResult, 1u);
    const Body body = h.readAll(request, probe);
    // Either the plain end of data (the reader sees it is short) or a
    // connection error; never more bytes than were sent, never a hang.
    EXPECT_TRUE(body.ended || body.error == platform::kErrorConnectionAborted ||
                body.error == platform::kErrorConnectionReset)
        << body.error;
    if (c.faults.contentLengthDelta == 0) {
      EXPECT_LT(body.bytes.size(), kSize);
    }
    EXPECT_LE(body.bytes.size(), kSize);
    EXPECT_TRUE(body.bytes == httpd::contentOf(2, 0, body.bytes.size()));
    h.close(request, probe);
  }
}

TEST(BodyRead, HowEachFramingEnds) {
  // A chunked body is whole only with its last chunk; one that ends before
  // it is cut, whatever came before.  A body shorter than its Content-Length
  // simply ends: the reader measures it against the length.
  constexpr uint64_t kSize = 1 << 20;
  constexpr uint32_t kNone = 0;
  struct Case {
    const char* name;
    httpd::Faults faults;
    uint64_t bytes;  // what arrives
    uint32_t error;  // kNone: the body ends
  };
  const Case cases[] = {
      {"chunked, whole", httpd::Faults{.chunked = true}, kSize, kNone},
      {"chunked, cut", httpd::Faults{.dropAfterBytes = 300000, .chunked = true}, 300000,
       platform::kErrorConnectionAborted},
      {"chunked, cut right after the head", httpd::Faults{.dropAfterBytes = 0, .chunked = true}, 0,
       platform::kErrorConnectionAborted},
      {"chunked, every byte but no last chunk",
       httpd::Faults{.chunked = true, .omitLastChunk = true}, kSize,
       platform::kErrorConnectionAborted},
      {"shorter than its Content-Length", httpd::Faults{.dropAfterBytes = 300000}, 300000, kNone},
      {"ended by closing", httpd::Faults{.omitContentLength = true}, kSize, kNone},
  };
  httpd::TestServer server;
  server.addFile("/f.bin", kSize, 6);
  Harness h;
  const auto connect = h.connect(server.port());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.setFaults("/f.bin", c.faults);
    Probe probe;
    const auto request = h.open(connect, "/f.bin", probe);
    ASSERT_EQ(h.send(request, probe)->dwResult, 1u);
    const Body body = h.readAll(request, probe);
    EXPECT_EQ(body.ended, c.error == kNone);
    EXPECT_EQ(body.error, c.error);
    EXPECT_EQ(body.bytes.size(), c.bytes);
    EXPECT_TRUE(body.bytes == httpd::contentOf(6, 0, body.bytes.size()));
    h.close(request, probe);
  }
}

TEST(BodyRead, ExactlyOneCompletionPerPendingRead) {
  httpd::TestServer server;
  server.addFile("/f.bin", 512 << 10, 8);
  server.setDefaultRateLimit(2 << 20);  // slow enough that reads do wait
  Harness h;
  Probe probe;
  const auto request = h.open(h.connect(server.port()), "/f.bin", probe);
  ASSERT_EQ(h.send(request, probe)->dwResult, 1u);
  ASSERT_EQ(probe.completions.load(), 1);
  int pendings = 0;
  char buffer[8192];
  size_t total = 0;
  while (true) {
    platform::InternetBuffersA buffers;
    buffers.lpvBuffer = buffer;
    buffers.dwBufferLength = sizeof buffer;
    if (h.client.InternetReadFileExA(request, &buffers, platform::kIrfNoWait, 0)) {
      if (buffers.dwBufferLength == 0) break;
      total += buffers.dwBufferLength;
      continue;
    }
    ASSERT_EQ(platform::GetLastError(), platform::kErrorIoPending);
    ++pendings;
    const auto completion = probe.waitCompletion();
    ASSERT_TRUE(completion.has_value());
    ASSERT_EQ(completion->dwResult, 1u);
    ASSERT_EQ(probe.completions.load(), 1 + pendings);
  }
  EXPECT_EQ(total, 512u << 10);
  EXPECT_GT(pendings, 0);
  h.close(request, probe);
  EXPECT_EQ(probe.completions.load(), 1 + pendings);
}

}  // namespace
}  // namespace zebnet::client_test
