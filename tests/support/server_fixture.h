// A run on the fake client and the fake clock (support/run_builder.h), with
// a session, the job's mutex and slots wired as a started job has them, so
// that server choice and request issue can be driven one call at a time.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "diag/messages.h"
#include "net/target.h"
#include "support/expected_text.h"
#include "support/fake_clock.h"
#include "support/fake_net_client.h"
#include "support/mirror_setup.h"
#include "support/raw_answer.h"
#include "support/run_builder.h"

namespace zebnet::testing {

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    restart();
    clock.set(100000);
  }

  // The start value of the fixture's runs; a case adds what is its own.
  [[nodiscard]] virtual RunBuilder builder() { return RunBuilder(clock, http).events(); }

  // A fresh run in place of obj's, begun with the fixture's start value as
  // `edit` changes it, and set up as every case of the fixture begins.
  void restart(const std::function<void(RunBuilder&)>& edit = {}) {
    RunBuilder made = builder();
    if (edit) edit(made);
    made.rebuild(obj);
    prepare();
  }

  // What every case finds in a fresh run.
  virtual void prepare() {
    ASSERT_NE(obj.run.requests().session(), nullptr);
    obj.run.mode().setScaledRetryLimit(kDefaultRetryLimit);
    obj.run.mode().setOpenConnections(1);
    obj.run.plan()[0] = Segment{0, 1 << 20, 0, -1};
    obj.status.withMessage([](char* text, size_t) { std::strcpy(text, "earlier text"); });
  }

  // Server i: host "mirror<i>.test", port 80 + i, path "/file.bin".
  const ServerEntry& addServer(const char* path = "/file.bin", const char* extra = "") {
    const uint32_t i = obj.run.mirrors().count();
    net::Target target;
    target.host = "mirror" + std::to_string(i) + ".test";
    target.port = static_cast<uint16_t>(80 + i);
    target.path = path;
    target.extra = extra;
    target.scheme = net::Scheme::kHttp;
    obj.run.mirrors().setTarget(i, std::move(target));
    obj.run.mirrors().setCount(i + 1);
    return obj.run.mirrors()[i];
  }
  void addServers(uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) addServer();
  }

  // Marks server i as chosen before, as an earlier choice would have.
  void connect(uint32_t i) { obj.run.mirrors().markChosen(i); }

  [[nodiscard]] std::string message() const { return obj.status.message(); }

  FakeClock clock;
  FakeNetClient http;

 private:
  // After the clock and the client, so that it is destroyed first: its end
  // closes what it holds through the client.  SetUp begins it afresh with
  // the fixture's start value (restart()).
  std::unique_ptr<TestRun> made_ = RunBuilder(clock, http).events().build();

 protected:
  // The run with its status and notifier (obj.run, obj.status, obj.notifier).
  TestRun& obj = *made_;
};

}  // namespace zebnet::testing
