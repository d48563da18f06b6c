// The scripted client the engine tests run on: completions, reads, closing
// and handle accounting behave as the engine expects of the real client.
#include <gtest/gtest.h>

#include <vector>

#include "platform/last_error.h"
#include "support/fake_http_client.h"

namespace zebnet::testing {
namespace {

// Drives the scripted client through its handle-based calls and checks both what a call returns
// and what the status callback reports. The fixture opens a session and a connection, the tests
// open requests on them, and recordCallback appends each notification to the fixture's vector. An
// asynchronous send therefore has two results: the call returns false with a pending error, and
// the outcome itself arrives as a Delivered record.
struct Delivered {
  uintptr_t context;
  uint32_t status;
  uintptr_t result;
  uint32_t error;
};

// The callback is a plain function without access to the fixture, so it finds the vector through
// this pointer, which is set only from SetUp to TearDown.
std::vector<Delivered>* gDelivered = nullptr;

void recordCallback(platform::HINTERNET, uintptr_t context, uint32_t status, void* info, uint32_t) {
  const auto* r = static_cast<const platform::InternetAsyncResult*>(info);
  // A notification may carry no result; 99 then stands in both fields, so that it cannot be
  // mistaken for a real result or error of 0.
  gDelivered->push_back(
      {context, status, r != nullptr ? r->dwResult : 99, r != nullptr ? r->dwError : 99});
}

class FakeClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before the callback is registered, because recordCallback dereferences the pointer
    // without a check.
    gDelivered = &delivered;
    session = http.InternetOpenA("agent", 0, nullptr, nullptr, platform::kFlagAsync);
    ASSERT_TRUE(http.InternetSetStatusCallback(session, &recordCallback));
    connect = http.InternetConnectA(session, "h", 80, "", "", 3, 0, 0);
  }
  void TearDown() override { gDelivered = nullptr; }

  // The context comes back with each notification, which is how a test with several requests tells
  // them apart.
  platform::HINTERNET open(uintptr_t context) {
    static const char* const kTypes[] = {"*/*", nullptr};
    return http.HttpOpenRequestA(connect, "GET", "/x", "HTTP/1.1", nullptr, kTypes, 0, context);
  }

  // Reads with room `room`; returns the bytes or -1 (pending) / -2 (error).
  int read(platform::HINTERNET r, std::string* out, uint32_t room = 8192) {
    // `room` must not exceed this size, since it is passed on as the buffer's length unchecked.
    char buffer[8192];
    platform::InternetBuffersA b;
    b.lpvBuffer = buffer;
    b.dwBufferLength = room;
    // False means either pending or failed, and only the last error separates the two, so it is
    // read before anything else is called.
    if (!http.InternetReadFileExA(r, &b, platform::kIrfNoWait, 0)) {
      return platform::GetLastError() == platform::kErrorIoPending ? -1 : -2;
    }
    // The length field works both ways: room going in, bytes delivered coming out. Success with 0
    // bytes is the end of the body.
    out->append(buffer, b.dwBufferLength);
    return static_cast<int>(b.dwBufferLength);
  }

  FakeHttpClient http;
  std::vector<Delivered> delivered;
  platform::HINTERNET session = nullptr;
  platform::HINTERNET connect = nullptr;
};

TEST_F(FakeClientTest, SendCompletesInsideTheCall) {
  http.respondAlways(FakeResponse{.sendError = 12029});
  const platform::HINTERNET r = open(42);
  EXPECT_FALSE(http.HttpSendRequestA(r, nullptr, 0, nullptr, 0));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorIoPending);
  // The record is there as soon as the call returns, and the failure shows only in it: result 0
  // with error 12029, while the call itself reported pending.
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].context, 42u);
  EXPECT_EQ(delivered[0].status, platform::kStatusRequestComplete);
  EXPECT_EQ(delivered[0].result, 0u);
  EXPECT_EQ(delivered[0].error, 12029u);
}

TEST_F(FakeClientTest, BodyArrivesInChunksThenEnds) {
  http.respondAlways(FakeResponse{.body = "abcdefghij", .chunk = 4});
  const platform::HINTERNET r = open(1);
  (void)http.HttpSendRequestA(r, nullptr, 0, nullptr, 0);
  std::string got;
  EXPECT_EQ(read(r, &got), -1);  // nothing buffered: pending, one completion
  EXPECT_EQ(delivered.size(), 2u);
  // Four bytes are buffered by now. Taking 3 leaves 1, which the next read returns alone instead
  // of waiting for the following chunk.
  EXPECT_EQ(read(r, &got, 3), 3);
  EXPECT_EQ(read(r, &got), 1);
  EXPECT_EQ(read(r, &got), -1);
  EXPECT_EQ(read(r, &got), 4);
  EXPECT_EQ(read(r, &got), -1);
  EXPECT_EQ(read(r, &got), 2);
  EXPECT_EQ(read(r, &got), 0);
  EXPECT_EQ(got, "abcdefghij");
  // One completion for the send and one for each of the three pending reads; reads that return
  // bytes or the end add none.
  EXPECT_EQ(delivered.size(), 4u);
}

TEST_F(FakeClientTest, EndOfBodyCanFailOrStall) {
  // With both bytes available from the start, the first read does not pend and the second one
  // meets the scripted end of the body.
  http.respondAlways(FakeResponse{.body = "ab", .initial = 2, .readError = 12031});
  platform::HINTERNET r = open(1);
  (void)http.HttpSendRequestA(r, nullptr, 0, nullptr, 0);
  std::string got;
  EXPECT_EQ(read(r, &got), 2);
  EXPECT_EQ(read(r, &got), -2);
  EXPECT_EQ(platform::GetLastError(), 12031u);

  http.respondAlways(FakeResponse{.body = "ab", .initial = 2, .stallAfterBody = true});
  r = open(2);
  (void)http.HttpSendRequestA(r, nullptr, 0, nullptr, 0);
  // Taken after the send, so that its completion is not counted. A stalled read reports pending,
  // yet no completion may follow it.
  const size_t before = delivered.size();
  EXPECT_EQ(read(r, &got), 2);
  EXPECT_EQ(read(r, &got), -1);
  EXPECT_EQ(delivered.size(), before);
}

TEST_F(FakeClientTest, ManualModeQueuesAndCloseDropsTheQueue) {
  http.setManual(true);
  const platform::HINTERNET a = open(1);
  const platform::HINTERNET b = open(2);
  (void)http.HttpSendRequestA(a, nullptr, 0, nullptr, 0);
  (void)http.HttpSendRequestA(b, nullptr, 0, nullptr, 0);
  EXPECT_TRUE(delivered.empty());
  EXPECT_EQ(http.queuedCompletions(), 2u);
  EXPECT_TRUE(http.InternetCloseHandle(a));
  ASSERT_EQ(delivered.size(), 1u);  // the closing notice comes at once
  EXPECT_EQ(delivered[0].status, platform::kStatusHandleClosing);
  // Closing the first request removed its queued completion, so the one delivered next has to
  // belong to context 2.
  EXPECT_EQ(http.queuedCompletions(), 1u);
  EXPECT_TRUE(http.deliverNext());
  EXPECT_EQ(delivered.back().context, 2u);
  EXPECT_FALSE(http.deliverNext());
}

TEST_F(FakeClientTest, HeadersAreFoundWhateverTheirCase) {
  http.respondAlways(FakeResponse{.status = 206, .headers = {{"content-length", "12"}}});
  const platform::HINTERNET r = open(1);
  (void)http.HttpSendRequestA(r, nullptr, 0, nullptr, 0);
  uint32_t status = 0;
  uint32_t length = sizeof status;
  ASSERT_TRUE(http.HttpQueryInfoA(r, platform::kQueryStatusCode | platform::kQueryFlagNumber,
                                  &status, &length, nullptr));
  EXPECT_EQ(status, 206u);
  char text[16];
  length = sizeof text;
  ASSERT_TRUE(http.HttpQueryInfoA(r, platform::kQueryContentLength, text, &length, nullptr));
  EXPECT_STREQ(text, "12");
  // The length is written by the call as well as read, so it is set afresh before each query.
  length = sizeof text;
  EXPECT_FALSE(http.HttpQueryInfoA(r, platform::kQueryAcceptRanges, text, &length, nullptr));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorHeaderNotFound);
  length = 2;
  EXPECT_FALSE(http.HttpQueryInfoA(r, platform::kQueryContentLength, text, &length, nullptr));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorInsufficientBuffer);
  // The text "12" needs three bytes with its terminator; the failed call reports that size back
  // through the length.
  EXPECT_EQ(length, 3u);
}

TEST_F(FakeClientTest, HandlesAreCountedUntilClosed) {
  const platform::HINTERNET r = open(1);
  // The session, the connection and the request make three.
  EXPECT_EQ(http.openHandles(), 3);
  EXPECT_EQ(http.openRequests(), 1);
  EXPECT_TRUE(http.InternetCloseHandle(r));
  EXPECT_TRUE(http.InternetCloseHandle(connect));
  EXPECT_TRUE(http.InternetCloseHandle(session));
  EXPECT_EQ(http.openHandles(), 0);
  EXPECT_FALSE(http.InternetCloseHandle(r));
  EXPECT_EQ(http.badCloses(), 1);
}

TEST_F(FakeClientTest, InjectedFailuresHitTheChosenCalls) {
  // The index counts from zero: 1 makes the second open fail, while the first and third succeed.
  http.failNth(FakeOp::kOpenRequest, 1, 12030);
  http.failHost(FakeOp::kConnect, "bad", 12007);
  EXPECT_NE(open(1), nullptr);
  EXPECT_EQ(open(2), nullptr);
  EXPECT_EQ(platform::GetLastError(), 12030u);
  EXPECT_NE(open(3), nullptr);
  EXPECT_EQ(http.InternetConnectA(session, "bad", 80, "", "", 3, 0, 0), nullptr);
  EXPECT_EQ(platform::GetLastError(), 12007u);
  // A failed open still counts as a call but creates no request, hence three calls and two
  // requests.
  EXPECT_EQ(http.callCount(FakeOp::kOpenRequest), 3);
  EXPECT_EQ(http.requestCount(), 2u);
}

}  // namespace
}  // namespace zebnet::testing
