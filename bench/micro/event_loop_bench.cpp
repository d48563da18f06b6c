// The event loop's cost per wake-up with ten connections all delivering:
// each wake-up is one slot's completion (8 KiB ready), its drain into the
// file, the supervision pass and the progress notification.  Scripted
// client, fake clock; the loop runs one whole ten-segment job per iteration
// and the time is divided by the wake-ups it took.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine_rig.h"

namespace {

constexpr uint32_t kSlots = zebnet::kMaxSlots;
constexpr uint64_t kSegmentBytes = uint64_t{4} << 20;
constexpr uint64_t kFileBytes = kSegmentBytes * kSlots;

// Counts the loop's waits, and before each one hands the oldest queued
// completion of the scripted client to the engine: the ten connections
// deliver in turn, as busy links of equal speed do.
class TurnClock final : public zebnet::testing::FakeClock {
 public:
  explicit TurnClock(zebnet::testing::FakeNetClient& http) : http_(http) {}
  uint32_t WaitForMultipleObjects(uint32_t count, zebnet::platform::Waitable* const* objects,
                                  uint32_t timeoutMs) override {
    waits.fetch_add(1, std::memory_order_relaxed);
    static_cast<void>(http_.deliverNext());
    return FakeClock::WaitForMultipleObjects(count, objects, timeoutMs);
  }
  std::atomic<uint64_t> waits{0};

 private:
  zebnet::testing::FakeNetClient& http_;
};

class LoopRig : public zebnet::bench::EngineRig {
 public:
  LoopRig() {
    obj.run.environment().clock = &turns;
    obj.run.setStopEvent(zebnet::platform::Event::create());
    http.setManual(true);
  }
  TurnClock turns{http};
};

void BM_WakeUpWithTenBusySlots(benchmark::State& state) {
  LoopRig rig;
  if (!rig.openTarget()) {
    state.SkipWithError("no target file");
    return;
  }
  zebnet::testing::TestRun& obj = rig.obj;
  std::vector<std::string> bodies(kSlots);
  for (uint32_t s = 0; s < kSlots; ++s) {
    bodies[s].assign(kSegmentBytes, static_cast<char>('a' + s));
  }
  // Every request asks from its segment's start to the end of the file; the
  // answer carries that length and the segment's bytes, and ends there.
  rig.http.setHandler([&](const zebnet::testing::FakeNetRequest& request) {
    const std::string range = zebnet::testing::addedHeader(request, "Range");
    const uint64_t from = range.empty() ? 0 : std::strtoull(range.c_str() + 6, nullptr, 10);
    zebnet::testing::RawAnswer response;
    // The request from byte 0 goes without a Range line and gets the whole
    // file; a 206 to it would be refused.
    response.status = range.empty() ? 200 : 206;
    response.headers = {{"Accept-Ranges", "bytes"},
                        {"Content-Length", std::to_string(kFileBytes - from)}};
    if (!range.empty()) {
      response.headers.push_back({"Content-Range", "bytes " + std::to_string(from) + "-" +
                                                       std::to_string(kFileBytes - 1) + "/" +
                                                       std::to_string(kFileBytes)});
    }
    response.body = bodies[(from / kSegmentBytes) % kSlots];
    response.chunk = 8192;
    return response;
  });

  uint64_t wakeUps = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (uint32_t s = 0; s < zebnet::kMaxSlots; ++s) obj.run.requests().closeSlot(s);
    static_cast<void>(
        obj.run.targetFile().handle()->SetFilePointerEx(0, zebnet::platform::kFileBegin, nullptr));
    static_cast<void>(obj.run.targetFile().handle()->SetEndOfFile());
    obj.run.resetRun(0);  // as the worker starts a run: clocks, counters, slots
    obj.status.receivedLength = 0;
    zebnet::engine::Supervision::Times times = obj.run.supervision().times();
    times.lastData = obj.run.nowSeconds();
    obj.run.supervision().setTimes(times);
    obj.run.mode().setAwaitingFirstResponse(0);
    obj.run.mode().setOpenConnections(kSlots);
    obj.status.contentLength = kFileBytes;
    obj.run.notifications().resetAnswer();
    for (uint32_t s = 0; s < kSlots; ++s) {
      obj.run.plan()[s] =
          zebnet::Segment{s * kSegmentBytes, (s + 1) * kSegmentBytes, s * kSegmentBytes, -1};
    }
    bool issued = true;
    for (uint32_t s = 0; s < kSlots; ++s) issued = issued && obj.run.requests().issueRequest(s, s);
    if (!issued) {
      state.SkipWithError("a request was not issued");
      break;
    }
    const uint64_t before = rig.turns.waits.load();
    state.ResumeTiming();
    const bool done = obj.run.eventLoop();
    state.PauseTiming();
    wakeUps += rig.turns.waits.load() - before;
    if (!done) {
      state.SkipWithError(obj.status.messageCopy().c_str());
      break;
    }
    state.ResumeTiming();
  }
  state.counters["wake_ups"] =
      benchmark::Counter(static_cast<double>(wakeUps), benchmark::Counter::kAvgIterations);
  state.counters["per_wake_up"] = benchmark::Counter(
      static_cast<double>(wakeUps), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_WakeUpWithTenBusySlots)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
