/*
 * Lets tests drive the asynchronous HTTP client step by step: Harness starts an operation, and
 * Probe waits for what the status callback reports. Each request carries its Probe as context, so
 * probeCallback stores results and counts there and then signals an event for a completion or a
 * closing. The test thread waits on these events, and readAll alternates reads and waits until the
 * body ends, an error comes or the limit is reached. A Probe must outlive its request, so close
 * the request before the Probe goes out of scope.
 */
#include "client_harness.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>

#include "platform/last_error.h"

namespace zebnet::client_test {
namespace {

using platform::HINTERNET;

// A wait on one event's descriptor; consumes the signal when it came.
bool waitEvent(platform::Event& event, uint32_t ms) {
  pollfd fd{event.waitFd(), POLLIN, 0};
  // Fixed once, so a poll that returns early, for example interrupted by a signal, is repeated
  // only for the time that is left.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    // For a wait of 0 ms the few microseconds already gone truncate to 0, not below it, so poll
    // can still look once without blocking.
    if (left < 0) return false;
    if (poll(&fd, 1, static_cast<int>(left)) > 0) {
      // Otherwise the next wait would return at once on this old signal.
      event.consumeSignal();
      return true;
    }
  }
}

}  // namespace

Probe::Probe() : completed(platform::Event::create()), closing(platform::Event::create()) {}

std::optional<platform::InternetAsyncResult> Probe::waitCompletion(uint32_t ms) {
  if (!waitEvent(*completed, ms)) return std::nullopt;
  std::lock_guard<std::mutex> guard(mutex);
  if (results.empty()) return std::nullopt;
  // The latest result; earlier ones stay in the list.
  return results.back();
}

bool Probe::waitClosing(uint32_t ms) { return waitEvent(*closing, ms); }

void probeCallback(HINTERNET /*handle*/, uintptr_t context, uint32_t status, void* info,
                   uint32_t infoLength) {
  auto* probe = reinterpret_cast<Probe*>(context);
  // Both late-call checks come before this call is counted itself, so the closing notice does not
  // count as a call after closing.
  if (probe->closeReturned.load()) ++probe->afterCloseReturned;
  if (probe->closings.load() > 0) ++probe->afterClosing;
  {
    std::lock_guard<std::mutex> guard(probe->mutex);
    probe->callbackThreads.push_back(std::this_thread::get_id());
  }
  if (status == platform::kStatusRequestComplete) {
    if (infoLength != sizeof(platform::InternetAsyncResult)) {
      ADD_FAILURE() << "completion information of " << infoLength << " bytes";
    }
    {
      std::lock_guard<std::mutex> guard(probe->mutex);
      // Stored before the event is set, so a woken waiter finds the result in the list.
      probe->results.push_back(*static_cast<platform::InternetAsyncResult*>(info));
    }
    ++probe->completions;
    probe->completed->Set();
  } else if (status == platform::kStatusHandleClosing) {
    ++probe->closings;
    probe->closing->Set();
  }
}

Harness::Harness(const char* agent) {
  session = client.InternetOpenA(agent, platform::kOpenTypePreconfig, nullptr, nullptr,
                                 platform::kFlagAsync);
  EXPECT_NE(session, nullptr);
  // Set on the session only; the requests below it report through the same callback, each with its
  // own context.
  EXPECT_TRUE(client.InternetSetStatusCallback(session, probeCallback));
  EXPECT_TRUE(client.InternetSetOptionA(session, platform::kOptionConnectTimeout, 30000));
  EXPECT_TRUE(client.InternetSetOptionA(session, platform::kOptionReceiveTimeout, 60000));
}

Harness::~Harness() {
  if (session != nullptr) {
    EXPECT_TRUE(client.InternetCloseHandle(session));
  }
}

HINTERNET Harness::connect(uint16_t port, bool secure, const char* host) {
  return client.InternetConnectA(session, host, port, "", "", platform::kServiceHttp,
                                 secure ? platform::kFlagSecure : 0, 0);
}

HINTERNET Harness::open(HINTERNET connect, const std::string& object, Probe& probe) {
  // The list of accepted types ends with a null pointer.
  static const char* const kAccept[] = {"*/*", nullptr};
  return client.HttpOpenRequestA(connect, "GET", object.c_str(), "HTTP/1.1", nullptr, kAccept,
                                 platform::kRequestFlags, probe.context());
}

// Gives nothing when no completion arrives in time, so callers check for a value before they read
// the result.
std::optional<platform::InternetAsyncResult> Harness::send(HINTERNET request, Probe& probe) {
  const bool sent = client.HttpSendRequestA(request, nullptr, 0, nullptr, 0);
  if (sent) return platform::InternetAsyncResult{1, 0};  // never happens: sends are asynchronous
  EXPECT_EQ(platform::GetLastError(), platform::kErrorIoPending);
  return probe.waitCompletion();
}

Body Harness::readAll(HINTERNET request, Probe& probe, size_t limit) {
  Body body;
  char buffer[8192];
  // The limit is checked between reads, so the body can pass it: with a limit of 10000, two full
  // reads give 16384 bytes. Stopping here leaves ended false and error 0.
  while (body.bytes.size() < limit) {
    // Built anew for each read, because the length comes back as the number of bytes read.
    platform::InternetBuffersA buffers;
    buffers.lpvBuffer = buffer;
    buffers.dwBufferLength = sizeof buffer;
    if (client.InternetReadFileExA(request, &buffers, platform::kIrfNoWait, 0)) {
      // A successful read of no bytes is the end of the body.
      if (buffers.dwBufferLength == 0) {
        body.ended = true;
        return body;
      }
      body.bytes.append(buffer, buffers.dwBufferLength);
      continue;
    }
    const uint32_t error = platform::GetLastError();
    if (error != platform::kErrorIoPending) {
      body.error = error;
      return body;
    }
    // A good completion only says that reading can go on; the bytes are fetched by the next round.
    const auto completion = probe.waitCompletion();
    if (!completion) {
      ADD_FAILURE() << "no completion for a pending read";
      body.error = platform::kErrorTimeout;
      return body;
    }
    if (completion->dwResult == 0) {
      body.error = completion->dwError;
      return body;
    }
  }
  return body;
}

// Reads and discards until a read has to wait. On true that read is still pending and its
// completion has not been waited for; false covers both the end of the body and any other error.
bool Harness::readUntilPending(HINTERNET request, Probe& /*probe*/) {
  char buffer[8192];
  while (true) {
    platform::InternetBuffersA buffers;
    buffers.lpvBuffer = buffer;
    buffers.dwBufferLength = sizeof buffer;
    if (client.InternetReadFileExA(request, &buffers, platform::kIrfNoWait, 0)) {
      if (buffers.dwBufferLength == 0) return false;
      continue;
    }
    return platform::GetLastError() == platform::kErrorIoPending;
  }
}

void Harness::close(HINTERNET request, Probe& probe) {
  EXPECT_TRUE(client.InternetCloseHandle(request));
  // Set right after the close returns, so that a callback arriving later is counted in
  // afterCloseReturned.
  probe.closeReturned = true;
  // The notice is reported before the close returns.
  EXPECT_EQ(probe.closings.load(), 1);
  // A wait of 0 ms succeeds only if the event is already signalled.
  EXPECT_TRUE(probe.waitClosing(0));
}

}  // namespace zebnet::client_test
