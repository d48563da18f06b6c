// Each fault knob, seen from a client on a real socket.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "httpd/test_server.h"
#include "raw_client.h"

namespace zebnet::httpd {
namespace {

using testing::RawClient;
using testing::RawResponse;
using testing::requestFor;
using Clock = std::chrono::steady_clock;

// Several expectations below write this size out, such as bytes 0-49999/200000 for a range that
// starts at 150000, so a change here must be carried into them.
constexpr uint64_t kSize = 200000;
constexpr uint32_t kSeed = 5;

class FaultTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so faults, log entries and byte counts left by
  // one test cannot reach the next.
  void SetUp() override { server_.addFile("/f.bin", kSize, kSeed); }

  // Each call opens its own connection. The head flag must reach readResponse as well as the
  // request, because a HEAD answer can name a length that no body follows. The send is checked
  // with EXPECT because ASSERT works only in functions that return void.
  RawResponse fetch(std::string_view extraLines = {}, bool head = false) {
    RawClient client(server_.port());
    EXPECT_TRUE(client.send(requestFor("/f.bin", extraLines, head ? "HEAD" : "GET")));
    return client.readResponse(head);
  }

  TestServer server_;
};

struct StatusCase {
  int status;
  const char* extraHeader;  // a header the answer must carry, "" for none
};

constexpr StatusCase kStatuses[] = {
    {404, ""}, {416, "Content-Range"}, {500, ""}, {503, ""}, {401, "WWW-Authenticate"}, {302, ""},
};

TEST_F(FaultTest, StatusReplacesTheFile) {
  for (const StatusCase& c : kStatuses) {
    SCOPED_TRACE(c.status);
    server_.setFaults("/f.bin", Faults{.status = c.status});
    const RawResponse response = fetch();
    EXPECT_EQ(response.status, c.status);
    EXPECT_TRUE(response.complete);
    // The small bound shows that the 200000 bytes of the file did not follow the replaced status.
    EXPECT_LT(response.body.size(), 100u);
    if (*c.extraHeader != '\0') {
      EXPECT_TRUE(response.hasHeader(c.extraHeader));
    }
  }
  // The last case of the loop, 302, is still set here, so this checks that the challenge header
  // does not come with other statuses. The next lines set 401 again and check its exact value.
  EXPECT_EQ(fetch().header("WWW-Authenticate"), "");
  server_.setFaults("/f.bin", Faults{.status = 401});
  EXPECT_EQ(fetch().header("WWW-Authenticate"), "Basic realm=\"t\"");
}

TEST_F(FaultTest, IgnoreRangeAnswersTheWholeFile) {
  server_.setFaults("/f.bin", Faults{.ignoreRange = true});
  const RawResponse response = fetch("Range: bytes=100-199\r\n");
  EXPECT_EQ(response.status, 200);
  EXPECT_FALSE(response.hasHeader("Content-Range"));
  // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both 200000-byte strings on a
  // mismatch.
  EXPECT_TRUE(response.body == contentOf(kSeed, 0, kSize));
  ASSERT_EQ(server_.log().size(), 1u);
  EXPECT_TRUE(server_.log()[0].hasRange);  // the log shows what was asked, not what was served
}

TEST_F(FaultTest, HeadersCanBeOmittedOrAltered) {
  server_.setFaults("/f.bin", Faults{.omitAcceptRanges = true, .omitContentRange = true});
  RawResponse response = fetch("Range: bytes=0-9\r\n");
  EXPECT_EQ(response.status, 206);
  EXPECT_FALSE(response.hasHeader("Accept-Ranges"));
  EXPECT_FALSE(response.hasHeader("Content-Range"));
  // The body is still the ten bytes asked for; only the headers that describe the range are gone.
  EXPECT_EQ(response.body, contentOf(kSeed, 0, 10));

  // Setting faults again replaces the earlier set as a whole. If omitAcceptRanges were still on,
  // there would be no Accept-Ranges header to carry "none".
  server_.setFaults("/f.bin", Faults{.acceptRangesValue = "none",
                                     .extraHeaders = {{"ETag", "\"v1\""}, {"X-A", "1"}}});
  response = fetch({}, /*head=*/true);
  EXPECT_EQ(response.header("Accept-Ranges"), "none");
  EXPECT_EQ(response.header("ETag"), "\"v1\"");
  EXPECT_EQ(response.header("X-A"), "1");
}

TEST_F(FaultTest, MissingContentLengthEndsTheBodyByClosing) {
  server_.setFaults("/f.bin", Faults{.omitContentLength = true});
  RawClient client(server_.port());
  // Both ends of a range count, so this asks for 1009 - 10 + 1 = 1000 bytes from offset 10.
  ASSERT_TRUE(client.send(requestFor("/f.bin", "Range: bytes=10-1009\r\n")));
  const RawResponse response = client.readResponse();  // reads to the end of the stream
  EXPECT_FALSE(response.hasHeader("Content-Length"));
  EXPECT_EQ(response.header("Connection"), "close");
  EXPECT_EQ(response.body, contentOf(kSeed, 10, 1000));
}

TEST_F(FaultTest, LyingContentLengthThenClose) {
  // The delta is added to the length of the answer, not of the file: 100 bytes asked for, 150
  // announced. The connection closes after the true 100, which leaves the response incomplete.
  server_.setFaults("/f.bin", Faults{.contentLengthDelta = 50});
  RawClient longer(server_.port());
  ASSERT_TRUE(longer.send(requestFor("/f.bin", "Range: bytes=0-99\r\n")));
  RawResponse response = longer.readResponse();
  EXPECT_EQ(response.header("Content-Length"), "150");
  EXPECT_FALSE(response.complete);
  EXPECT_EQ(response.body, contentOf(kSeed, 0, 100));

  // Now 100 - 40 = 60 is announced while 100 bytes are sent. The response ends at byte 60, and
  // readToEnd collects the other 40, so the two parts joined must give the whole range.
  server_.setFaults("/f.bin", Faults{.contentLengthDelta = -40});
  RawClient shorter(server_.port());
  ASSERT_TRUE(shorter.send(requestFor("/f.bin", "Range: bytes=0-99\r\n")));
  response = shorter.readResponse();
  EXPECT_EQ(response.header("Content-Length"), "60");
  EXPECT_EQ(response.body + shorter.readToEnd(), contentOf(kSeed, 0, 100));
}

TEST_F(FaultTest, ExcessBytesFollowTheBodyThenClose) {
  server_.setFaults("/f.bin", Faults{.excessBodyBytes = 30});
  RawClient framed(server_.port());
  ASSERT_TRUE(framed.send(requestFor("/f.bin", "Range: bytes=0-99\r\n")));
  RawResponse response = framed.readResponse();
  EXPECT_EQ(response.header("Content-Length"), "100");
  EXPECT_EQ(response.body, contentOf(kSeed, 0, 100));
  // The announced length stays 100, so the 30 filler bytes lie outside the response and are left
  // on the connection. Reading to the end also needs the server to close after them.
  EXPECT_EQ(framed.readToEnd(), std::string(30, '\xEE'));

  // Without a length the excess is part of the body as the client sees it.
  server_.setFaults("/f.bin", Faults{.omitContentLength = true, .excessBodyBytes = 30});
  RawClient unframed(server_.port());
  ASSERT_TRUE(unframed.send(requestFor("/f.bin", "Range: bytes=0-99\r\n")));
  response = unframed.readResponse();
  EXPECT_EQ(response.header("Content-Length"), "");
  // The two reads are joined so that the check holds wherever the client draws the line between
  // body and leftover bytes.
  EXPECT_EQ(response.body + unframed.readToEnd(),
            contentOf(kSeed, 0, 100) + std::string(30, '\xEE'));
}

TEST_F(FaultTest, DropAfterBytesCutsTheBody) {
  // A drop at 0 is a real cut: the headers arrive and no body byte follows. 70000 lies past the
  // first 64 KiB, so the cut also has to work deep into a longer body.
  for (const int64_t drop : {0, 1, 70000}) {
    SCOPED_TRACE(drop);
    server_.setFaults("/f.bin", Faults{.dropAfterBytes = drop});
    RawClient client(server_.port());
    ASSERT_TRUE(client.send(requestFor("/f.bin")));
    const RawResponse response = client.readResponse();
    // The header still promises the full size, which is how a client can tell that the body was
    // cut.
    EXPECT_EQ(response.header("Content-Length"), std::to_string(kSize));
    EXPECT_FALSE(response.complete);
    EXPECT_EQ(response.body, contentOf(kSeed, 0, static_cast<size_t>(drop)));
    EXPECT_TRUE(client.peerClosed());
  }
}

TEST_F(FaultTest, StallPausesTheBodyThenContinues) {
  server_.setFaults("/f.bin", Faults{.stallMs = 300, .stallAfterBytes = 1000});
  RawClient client(server_.port());
  ASSERT_TRUE(client.send(requestFor("/f.bin", "Range: bytes=0-99999\r\n")));
  ASSERT_EQ(client.readHead().status, 206);
  // Reading exactly the bytes that come before the pause lets the clock below start at about the
  // moment the server stalls.
  const std::string before = client.readBytes(1000);
  const auto stalled = Clock::now();
  const std::string after = client.readBytes(99000);
  // The floor is below the 300 ms stall because part of the pause may have passed before the
  // client finished reading the first 1000 bytes and took the time.
  EXPECT_GE(Clock::now() - stalled, std::chrono::milliseconds(250));
  EXPECT_TRUE(before + after == contentOf(kSeed, 0, 100000));
  EXPECT_EQ(server_.bodyBytesSent(), 100000u);
}

TEST_F(FaultTest, StallRightAfterTheHeadersStillDeliversThem) {
  // The stall is twice the 5 second limit below, so a server that sent its headers only after the
  // pause would fail the test.
  server_.setFaults("/f.bin", Faults{.stallMs = 10000, .stallAfterBytes = 0});
  RawClient client(server_.port());
  ASSERT_TRUE(client.send(requestFor("/f.bin")));
  const auto started = Clock::now();
  EXPECT_EQ(client.readHead().status, 200);
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));  // the headers are not held back
  EXPECT_EQ(server_.bodyBytesSent(), 0u);
}  // the server's destructor cuts the stall short

TEST_F(FaultTest, StallBeforeTheHeaders) {
  // A value of -1 puts the pause before the headers, whereas 0 puts it between the headers and the
  // first body byte. The clock therefore has to start before the request is sent.
  server_.setFaults("/f.bin", Faults{.stallMs = 300, .stallAfterBytes = -1});
  const auto started = Clock::now();
  const RawResponse response = fetch("Range: bytes=0-9\r\n");
  EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(250));
  EXPECT_EQ(response.status, 206);
  EXPECT_EQ(response.body, contentOf(kSeed, 0, 10));
}

TEST_F(FaultTest, RateLimitSlowsTheBody) {
  server_.setFaults("/f.bin", Faults{.rateLimit = 128 * 1024});
  const auto started = Clock::now();
  const RawResponse response = fetch("Range: bytes=0-65535\r\n");
  // 65536 bytes at 131072 bytes a second take 500 ms. The lower floor leaves room for bytes that
  // are sent ahead of the pace.
  EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(350));
  EXPECT_EQ(response.body, contentOf(kSeed, 0, 65536));
}

TEST_F(FaultTest, DefaultRateLimitAppliesWithoutFaults) {
  // No faults are set for the path here, so the delay can come only from the server-wide limit.
  server_.setDefaultRateLimit(128 * 1024);
  const auto started = Clock::now();
  const RawResponse response = fetch("Range: bytes=0-65535\r\n");
  EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(350));
  EXPECT_TRUE(response.complete);
}

TEST_F(FaultTest, RedirectAndRawResponse) {
  // No file was added under /old; the fault alone answers the request, and redirectTo gives 302
  // without a status being set.
  server_.setFaults("/old", Faults{.redirectTo = server_.url("/f.bin")});
  RawClient client(server_.port());
  ASSERT_TRUE(client.send(requestFor("/old")));
  const RawResponse redirect = client.readResponse();
  EXPECT_EQ(redirect.status, 302);
  EXPECT_EQ(redirect.header("Location"), server_.url("/f.bin"));

  server_.setFaults("/f.bin", Faults{.rawResponse = "HTTP/1.1 200 OK\r\nX-Garbage"});
  RawClient raw(server_.port());
  ASSERT_TRUE(raw.send(requestFor("/f.bin")));
  // The raw bytes stop inside a header line, so there is no complete head to parse. The client
  // compares the plain stream up to the close instead.
  EXPECT_EQ(raw.readToEnd(), "HTTP/1.1 200 OK\r\nX-Garbage");
}

TEST_F(FaultTest, StatusAfterGoodAnswersReplacesEveryLaterAnswer) {
  // Two answers from the file, then 401 for good; clearLog starts counting again.
  server_.setFaults("/f.bin", Faults{.statusAfterGood = {2, 401}});
  // The four requests share one connection, and each answer is read before the next request goes
  // out, so the order of statuses is the order of requests.
  const auto statuses = [&] {
    RawClient client(server_.port());
    std::vector<int> seen;
    for (int i = 0; i < 4; ++i) {
      EXPECT_TRUE(client.send(requestFor("/f.bin", "Range: bytes=0-9\r\n")));
      seen.push_back(client.readResponse().status);
    }
    return seen;
  };
  EXPECT_EQ(statuses(), (std::vector<int>{206, 206, 401, 401}));
  // This request comes over a new connection and still gets 401, so the count of good answers is
  // not tied to one connection.
  EXPECT_EQ(fetch().header("WWW-Authenticate"), "Basic realm=\"t\"");
  server_.clearLog();
  EXPECT_EQ(statuses(), (std::vector<int>{206, 206, 401, 401}));
  // Answers that do not come from the file are not counted.
  server_.clearLog();
  // Request numbers restart with clearLog, so 1 means the next request. It gets 503 and is not
  // counted, requests 2 and 3 are the two good answers, and request 4 gets 401.
  server_.setFaultsForRequest("/f.bin", 1, Faults{.status = 503, .statusAfterGood = {2, 401}});
  EXPECT_EQ(statuses(), (std::vector<int>{503, 206, 206, 401}));
}

TEST_F(FaultTest, ServeFromZeroAsRangeSendsTheFilesFirstBytes) {
  server_.setFaults("/f.bin", Faults{.serveFromZeroAsRange = true});
  // From 150000 to the end there are 50000 bytes. The server sends that many from offset 0 and
  // says so in Content-Range, the one header checked here that shows the shift.
  const RawResponse response = fetch("Range: bytes=150000-\r\n");
  EXPECT_EQ(response.status, 206);
  EXPECT_EQ(response.header("Content-Range"), "bytes 0-49999/200000");
  EXPECT_TRUE(response.complete);
  EXPECT_TRUE(response.body == contentOf(kSeed, 0, 50000));
}

TEST_F(FaultTest, PerRequestFaultsOverridePathFaults) {
  server_.setFaults("/f.bin", Faults{.omitAcceptRanges = true});
  // Requests are numbered from 1, so this touches only the second of the three below; the first
  // and third keep the path's own fault.
  server_.setFaultsForRequest("/f.bin", 2, Faults{.status = 503});
  RawClient client(server_.port());
  std::vector<RawResponse> responses;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(client.send(requestFor("/f.bin", "Range: bytes=0-9\r\n")));
    responses.push_back(client.readResponse());
  }
  EXPECT_EQ(responses[0].status, 206);
  EXPECT_FALSE(responses[0].hasHeader("Accept-Ranges"));
  EXPECT_EQ(responses[1].status, 503);
  EXPECT_EQ(responses[2].status, 206);
  EXPECT_FALSE(responses[2].hasHeader("Accept-Ranges"));

  server_.clearFaults();
  const RawResponse clean = fetch("Range: bytes=0-9\r\n");
  EXPECT_EQ(clean.header("Accept-Ranges"), "bytes");
}

// The body of a chunked stream and whether its last chunk came.
struct Dechunked {
  std::string body;
  bool lastChunk = false;
};

// Each turn takes a hexadecimal size line, that many bytes and the line break after them. A stream
// holding size 5, hello, then size 0 and a blank line gives "hello" with lastChunk true. A stream
// that stops early returns what came so far, with lastChunk false.
Dechunked dechunk(std::string_view wire) {
  Dechunked out;
  while (true) {
    const size_t lineEnd = wire.find("\r\n");
    if (lineEnd == std::string_view::npos) return out;
    const size_t n = std::stoul(std::string(wire.substr(0, lineEnd)), nullptr, 16);
    wire.remove_prefix(lineEnd + 2);
    if (n == 0) {
      // Only the closing blank line may follow the zero chunk; trailers or stray bytes leave the
      // flag false.
      out.lastChunk = wire == "\r\n";
      return out;
    }
    // The 2 stands for the line break after the data. With n = 5 and 6 bytes left, min keeps the 5
    // data bytes and leaves out the half line break.
    if (wire.size() < n + 2) {
      out.body += wire.substr(0, std::min(n, wire.size()));
      return out;
    }
    out.body += wire.substr(0, n);
    wire.remove_prefix(n + 2);
  }
}

TEST_F(FaultTest, ChunkedBodiesWholeOrCut) {
  struct Case {
    const char* name;
    Faults faults;
    size_t bytes;
    bool lastChunk;
  };
  const Case cases[] = {
      {"whole", Faults{.chunked = true}, kSize, true},
      {"cut after some bytes", Faults{.dropAfterBytes = 70000, .chunked = true}, 70000, false},
      {"every byte but no last chunk", Faults{.chunked = true, .omitLastChunk = true}, kSize,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.setFaults("/f.bin", c.faults);
    RawClient client(server_.port());
    // Asking for a close lets readToEnd finish in the whole case too, where a kept connection
    // would stay open after the last chunk.
    ASSERT_TRUE(client.send(requestFor("/f.bin", "Connection: close\r\n")));
    const RawResponse head = client.readHead();
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("Transfer-Encoding"), "chunked");
    EXPECT_FALSE(head.hasHeader("Content-Length"));
    const Dechunked body = dechunk(client.readToEnd());
    EXPECT_EQ(body.lastChunk, c.lastChunk);
    EXPECT_TRUE(body.body == contentOf(kSeed, 0, c.bytes));
  }
}

TEST_F(FaultTest, ContentLengthValueAndDuplicateReplaceTheLength) {
  server_.setFaults("/f.bin", Faults{.contentLengthValue = "12x"});
  RawClient overridden(server_.port());
  ASSERT_TRUE(overridden.send(requestFor("/f.bin", "Range: bytes=0-99\r\n")));
  // Only the head is parsed, since 12x is no usable length; the body is then read raw.
  RawResponse response = overridden.readHead();
  EXPECT_EQ(response.header("Content-Length"), "12x");
  // The true body follows, and the connection ends with it.
  EXPECT_EQ(overridden.readToEnd(), contentOf(kSeed, 0, 100));

  server_.setFaults("/f.bin", Faults{.extraHeaders = {{"Content-Length", "7"}}});
  RawClient twice(server_.port());
  ASSERT_TRUE(twice.send(requestFor("/f.bin", "Range: bytes=0-99\r\n")));
  response = twice.readHead();
  int lengths = 0;
  for (const auto& [name, value] : response.headers) lengths += name == "Content-Length" ? 1 : 0;
  // An extra header is added beside the server's own one, so the answer carries two lengths, and
  // the loop must count them because header() gives a single value.
  EXPECT_EQ(lengths, 2);
  EXPECT_EQ(twice.readToEnd(), contentOf(kSeed, 0, 100));
}

// A never-answering path reads and logs the request, sends nothing, and keeps
// the connection until the server stops: the client's end of the stream comes
// only with the stop, and carries no byte.
TEST(NeverAnswer, TheRequestIsReadAndTheConnectionHeldSilentUntilTheStop) {
  // Held by pointer so that the test can destroy the server at a chosen moment, from another
  // thread.
  auto server = std::make_unique<TestServer>();
  server->addFile("/f.bin", kSize, kSeed);
  server->setFaults("/f.bin", Faults{.neverAnswer = true});
  RawClient client(server->port());
  ASSERT_TRUE(client.send(requestFor("/f.bin")));
  const auto deadline = Clock::now() + std::chrono::seconds(3);
  while (server->log().empty() && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(server->log().size(), 1u);
  EXPECT_EQ(server->log()[0].target, "/f.bin");

  std::atomic<bool> stopping{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Set before the server goes away. Set afterwards, the client could see the end of the stream
    // first and read the flag as false.
    stopping = true;
    server.reset();
  });
  const std::string received = client.readToEnd();
  // Read before the join, because after it the flag would be true even if the connection had ended
  // too early.
  const bool endedByTheStop = stopping;
  stopper.join();
  EXPECT_TRUE(endedByTheStop);
  EXPECT_EQ(received, "");
}

}  // namespace
}  // namespace zebnet::httpd
