/*
 * Collects a job's start value field by field and turns it into an engine run wired for a test.
 * The setters edit one stored start value or the two event switches and return the builder, so
 * calls chain and a later call overwrites an earlier one. Building copies that value into a new
 * run and then wires it; rebuilding does the same in the storage of an existing run. Neither
 * changes the builder, so one builder can make several runs. The clock and the client are held by
 * reference and must outlive the builder.
 */
#include "support/run_builder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "net/target.h"
#include "platform/codepage.h"

namespace zebnet::testing {

int32_t TestNotifier::notify(uint32_t code, uintptr_t param) {
  // Recorded before the answer is asked for, so a handler that looks at the codes finds its own as
  // the last.
  codes.push_back(code);
  if (answer) return answer(code, param);
  return callback != nullptr ? callback(userData, code, param) : 1;
}

// The class declares the status and the notifier ahead of the run, so both exist when the run is
// constructed and are destroyed after it.
TestRun::TestRun(engine::Environment env, engine::JobSpec spec)
    : run(env, status, notifier, std::move(spec)) {}

TestRun::~TestRun() {
  // As a job's cleanup: the record writer first, then the requests, the
  // session and the file.
  (void)run.targetFile().waitForWriter();
  for (uint32_t i = 0; i < kMaxSlots; ++i) {
    if (run.slots()[i].request != nullptr) run.requests().closeSlot(i);
  }
  run.requests().closeSession();
  run.targetFile().close();
}

RunBuilder::RunBuilder(platform::Clock& clock, net::HttpClient& http) : clock_(clock), http_(http) {
  // Gives a builder that is never told a count the default number of connections.
  connections(0);
}

RunBuilder& RunBuilder::connections(uint32_t asked) {
  spec_.connectionsAsked = asked;
  // With kMaxSlots + 1 asked, connections becomes kMaxSlots while connectionsAsked keeps the
  // larger number.
  spec_.connections = asked == 0 ? kDefaultConnections : std::min(asked, kMaxSlots);
  return *this;
}

RunBuilder& RunBuilder::mirrors(uint32_t count, const std::string& path) {
  std::vector<std::string> urls;
  for (uint32_t i = 0; i < count; ++i)
    urls.push_back("http://mirror" + std::to_string(i) + ".test" + path);
  return targets(urls);
}

RunBuilder& RunBuilder::targets(const std::vector<std::string>& urls) {
  spec_.targets.clear();
  for (const std::string& url : urls) {
    net::TargetResult parsed = net::parseTarget(url);
    if (parsed.error != 0) builderFailure("the URL does not parse: " + url);
    spec_.targets.push_back(std::move(parsed.target));
  }
  return *this;
}

RunBuilder& RunBuilder::expectedLength(uint64_t length) {
  spec_.expectedLength = length;
  return *this;
}

// Replaces the whole set, so a single switch such as tailSharing() must come after it to last.
RunBuilder& RunBuilder::flags(const engine::JobFlags& flags) {
  spec_.flags = flags;
  return *this;
}

RunBuilder& RunBuilder::tailSharing(bool on) {
  spec_.flags.tailSharing = on;
  return *this;
}

RunBuilder& RunBuilder::earlyMirrors(bool on) {
  spec_.flags.earlyMirrors = on;
  return *this;
}

RunBuilder& RunBuilder::quickStart(bool on) {
  spec_.flags.quickStart = on;
  return *this;
}

RunBuilder& RunBuilder::validators(bool on) {
  spec_.flags.validators = on;
  return *this;
}

RunBuilder& RunBuilder::keepConnections(bool on) {
  spec_.flags.keepConnections = on;
  return *this;
}

// Overwrites the rate limit and the digest kind too; set those afterwards.
RunBuilder& RunBuilder::options(const engine::RunOptions& options) {
  spec_.options = options;
  return *this;
}

RunBuilder& RunBuilder::rateLimit(uint64_t bytesPerSecond) {
  spec_.options.rateLimit = bytesPerSecond;
  return *this;
}

RunBuilder& RunBuilder::headerLines(std::initializer_list<const char*> lines) {
  // Each line with CR LF and a terminating zero, the block ended by one more.
  spec_.headerBlock.clear();
  for (const char* line : lines) {
    // Copies the text without its zero. "A: b" alone gives 4 + 3 bytes and the closing zero, 8 in
    // all; an empty list gives just that zero.
    spec_.headerBlock.insert(spec_.headerBlock.end(), line, line + std::strlen(line));
    for (const char c : {'\r', '\n', '\0'}) spec_.headerBlock.push_back(c);
  }
  spec_.headerBlock.push_back('\0');
  spec_.headerCount = static_cast<uint32_t>(lines.size());
  return *this;
}

RunBuilder& RunBuilder::resume(bool asked) {
  spec_.resumeAsked = asked;
  return *this;
}

RunBuilder& RunBuilder::retryLimit(uint32_t perConnection) {
  spec_.retryLimit = perConnection;
  return *this;
}

RunBuilder& RunBuilder::tag(const std::string& tag) {
  // A tag too long for the field is cut to fit, still ending in a zero.
  std::snprintf(spec_.tag, sizeof spec_.tag, "%s", tag.c_str());
  return *this;
}

RunBuilder& RunBuilder::filePath(const std::string& path) {
  std::snprintf(spec_.filePath, sizeof spec_.filePath, "%s", path.c_str());
  return *this;
}

RunBuilder& RunBuilder::userAgent(const std::string& agent) {
  spec_.userAgent = agent;
  return *this;
}

RunBuilder& RunBuilder::verifyMd5(const uint8_t (&expected)[16]) {
  spec_.verifyMd5 = true;
  std::memcpy(spec_.expectedMd5, expected, sizeof spec_.expectedMd5);
  return *this;
}

RunBuilder& RunBuilder::verifyMd5(bool on) {
  spec_.verifyMd5 = on;
  return *this;
}

RunBuilder& RunBuilder::digestKind(uint32_t kind) {
  spec_.options.digestKind = kind;
  return *this;
}

RunBuilder& RunBuilder::events(bool on) {
  events_ = on;
  return *this;
}

RunBuilder& RunBuilder::stopEvent(bool on) {
  stopEvent_ = on;
  return *this;
}

RunBuilder& RunBuilder::spec(const std::function<void(engine::JobSpec&)>& edit) {
  edit(spec_);
  return *this;
}

std::unique_ptr<TestRun> RunBuilder::build() const {
  auto made = std::make_unique<TestRun>(engine::Environment{&clock_, &http_}, spec_);
  wire(*made);
  return made;
}

void RunBuilder::rebuild(TestRun& made) const {
  // The new run takes the same address, so references to it stay usable, but notifier callbacks
  // and recorded codes start afresh.
  std::destroy_at(&made);
  std::construct_at(&made, engine::Environment{&clock_, &http_}, spec_);
  wire(made);
}

void RunBuilder::wire(TestRun& made) const {
  engine::Run& run = made.run;
  run.begin(spec_);
  // The mutex and the events come before the slot loop, which hands them to each slot.
  run.setMutex(platform::Mutex::create());
  if (stopEvent_) run.setStopEvent(platform::Event::create());
  if (events_ && !run.slots().createEvents()) builderFailure("the slots' events");
  const char* agent = spec_.userAgent ? spec_.userAgent->c_str() : "test";
  net::SessionResult opened = http_.openSession(net::SessionSettings{agent, 0, 0});
  if (opened.session == nullptr) builderFailure("the client refused the session");
  run.requests().takeSession(std::move(opened.session));
  for (uint32_t i = 0; i < kMaxSlots; ++i) {
    ConnSlot& slot = run.slots()[i];
    slot.wire(run.mutex(), run.slots().event(i));
    slot.segment = -1;
  }
  if (spec_.retryLimit != 0) run.fixRetryLimits();
  run.notifications().resetAnswer();
}

}  // namespace zebnet::testing
