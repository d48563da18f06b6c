// A download object on the fake client and the fake clock, with a session,
// the job's events and mutex, and slots wired to them as a run has them, so
// that server choice and request issue can be driven one call at a time.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "diag/messages.h"
#include "job/download_object.h"
#include "platform/url.h"
#include "support/expected_text.h"
#include "support/fake_clock.h"
#include "support/fake_http_client.h"
#include "support/object_wiring.h"

namespace zebnet::testing {

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock.set(100000);
    ASSERT_TRUE(wireLikeAStartedJob(obj, http));
    obj.retryLimit = kDefaultRetryLimit;
    obj.connCount = 1;
    obj.segments[0] = Segment{0, 1 << 20, 0, -1};
    obj.status.withMessage([](char* text, size_t) { std::strcpy(text, "earlier text"); });
  }

  // Server i: host "mirror<i>.test", port 80 + i, path "/file.bin".
  ServerEntry& addServer(const char* path = "/file.bin", const char* extra = "") {
    const uint32_t i = obj.serverCount++;
    ServerEntry& s = obj.servers[i];
    std::snprintf(s.hostName, sizeof s.hostName, "mirror%u.test", i);
    s.port = static_cast<uint16_t>(80 + i);
    std::snprintf(s.urlPath, sizeof s.urlPath, "%s", path);
    std::snprintf(s.extraInfo, sizeof s.extraInfo, "%s", extra);
    s.scheme = platform::kSchemeHttp;
    s.minSpeed = kNoMeasurement;
    s.index = i;
    return s;
  }
  void addServers(uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) addServer();
  }

  // Gives server i a connect handle, as an earlier choice would have.
  void connect(uint32_t i) {
    ServerEntry& s = obj.servers[i];
    s.connect = http.InternetConnectA(obj.session, s.hostName, s.port, "", "",
                                      platform::kServiceHttp, 0, 0);
    ASSERT_NE(s.connect, nullptr);
  }

  // Extra header lines as the job start stores them: each line with CR LF
  // and a terminating zero.
  void setHeaderBlock(std::initializer_list<const char*> lines) {
    std::string block;
    for (const char* line : lines) {
      block += line;
      block += "\r\n";
      block += '\0';
    }
    obj.headerBlock = std::make_unique<char[]>(block.size() + 1);
    std::memcpy(obj.headerBlock.get(), block.data(), block.size());
    obj.headerCount = static_cast<uint32_t>(lines.size());
  }

  [[nodiscard]] std::string message() const { return obj.status.message(); }

  FakeClock clock;
  FakeHttpClient http;
  // Last, so that it is destroyed first: its cleanup closes what it holds
  // through the client and waits through the clock.
  DownloadObject obj{platform::Environment{&clock, &http}};
};

}  // namespace zebnet::testing
