// An engine run for a test, without a download object: a start value built
// field by field, the run constructed from it on the test's environment
// (the fake clock, the scripted client) and started as a job starts it.
//
//   FakeClock clock;
//   FakeNetClient http;
//   std::unique_ptr<TestRun> t = RunBuilder(clock, http).connections(3).mirrors(2).build();
//   t->run.requests().issueRequest(0, 0);
//
// build() begins the run with the start value (its mirrors loaded from the
// targets), gives it the job's mutex, a session on the client and every
// slot wired and idle; events() gives each slot its event and stopEvent()
// the run its stop event, as a started job has them.  The rest of the run's own
// state is a fresh run's: the test sets what its case needs.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "engine/job_spec.h"
#include "engine/job_status.h"
#include "engine/run.h"
#include "net/http_client.h"
#include "platform/clock.h"
#include "zebnet.h"

namespace zebnet::testing {

// The host's side of a test run: every notification is recorded and
// answered by `answer`, else by the host-style `callback` with `userData`
// (go on when neither is set).
struct TestNotifier final : engine::Notifier {
  std::function<int32_t(uint32_t code, uintptr_t param)> answer;
  StatusCallback callback = nullptr;
  uintptr_t userData = 0;
  std::vector<uint32_t> codes;
  int32_t notify(uint32_t code, uintptr_t param) override;
};

// A run with the status and the notifier it reports to.  Its end closes
// what the run holds, in the order a job's cleanup does.
class TestRun {
 public:
  TestRun(engine::Environment env, engine::JobSpec spec);
  ~TestRun();
  TestRun(const TestRun&) = delete;
  TestRun& operator=(const TestRun&) = delete;

  engine::JobStatus status;
  TestNotifier notifier;
  engine::Run run;
};

// Reports a step of a build that failed (a URL that does not parse, an
// event or the session that cannot be made): in the test suite the test
// fails (support/builder_failure.cpp); a fuzz target, which has no test to
// fail, aborts (fuzz/builder_failure.cpp).
void builderFailure(const std::string& what);

class RunBuilder {
 public:
  RunBuilder(platform::Clock& clock, net::HttpClient& http);

  // The host's count as it passes it; clamped as the start clamps it.
  RunBuilder& connections(uint32_t asked);
  // `count` mirrors "http://mirror<i>.test<path>" in that order.
  RunBuilder& mirrors(uint32_t count, const std::string& path = "/file.bin");
  // The URLs as a host lists them; a URL that does not parse fails the test.
  RunBuilder& targets(const std::vector<std::string>& urls);
  RunBuilder& expectedLength(uint64_t length);
  RunBuilder& flags(const engine::JobFlags& flags);
  RunBuilder& tailSharing(bool on = true);
  RunBuilder& earlyMirrors(bool on = true);
  RunBuilder& quickStart(bool on = true);
  RunBuilder& validators(bool on = true);
  RunBuilder& keepConnections(bool on = true);
  RunBuilder& options(const engine::RunOptions& options);
  // Bytes per second for the whole job (0: none).
  RunBuilder& rateLimit(uint64_t bytesPerSecond);
  // The host's extra header lines, stored as the start stores them.
  RunBuilder& headerLines(std::initializer_list<const char*> lines);
  RunBuilder& resume(bool asked = true);
  // The host's limit of failures per mirror, scaled at build() as the start
  // scales it.  Without one the run's scaledRetryLimit is a fresh run's (0):
  // the test sets the one its case needs.
  RunBuilder& retryLimit(uint32_t perConnection);
  RunBuilder& tag(const std::string& tag);
  RunBuilder& filePath(const std::string& path);
  RunBuilder& userAgent(const std::string& agent);
  RunBuilder& verifyMd5(const uint8_t (&expected)[16]);
  // Whether the finished file is checked against an MD5 (its value left
  // as it is), and the digest of another kind it is checked against.
  RunBuilder& verifyMd5(bool on);
  RunBuilder& digestKind(uint32_t kind);
  // Each slot's event, as a started job has them.
  RunBuilder& events(bool on = true);
  // The run's stop event (the loop's step() waits on it too).
  RunBuilder& stopEvent(bool on = true);
  // Any other field of the start value.
  RunBuilder& spec(const std::function<void(engine::JobSpec&)>& edit);

  [[nodiscard]] const engine::JobSpec& spec() const noexcept { return spec_; }
  // The run, begun with the start value and wired; its retry limits fixed
  // as the start fixes them.
  [[nodiscard]] std::unique_ptr<TestRun> build() const;
  // The same in place of `made`, which is ended first as its destructor
  // ends it: for a fixture that refers to its run and starts a case's run
  // with a start value of the case's own.
  void rebuild(TestRun& made) const;

 private:
  // The wiring a started job gives its run, on a run just constructed.
  void wire(TestRun& made) const;

  platform::Clock& clock_;
  net::HttpClient& http_;
  engine::JobSpec spec_;
  bool events_ = false;
  bool stopEvent_ = false;
};

}  // namespace zebnet::testing
