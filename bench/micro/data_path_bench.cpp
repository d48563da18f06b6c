// The data path of one connection: the client's buffered body drained by
// handleCompletion's read loop and written by writeReceived into the target
// at the segment's position, completion after completion, until the
// response ends.  Arg: bytes the client has ready per completion (the real
// client buffers up to 256 KiB before it pauses a transfer).
#include <benchmark/benchmark.h>

#include <string>

#include "engine_rig.h"

namespace {

constexpr size_t kBodyBytes = size_t{32} << 20;

void BM_DrainIntoFile(benchmark::State& state) {
  zebnet::bench::EngineRig rig;
  if (!rig.openTarget()) {
    state.SkipWithError("no target file");
    return;
  }
  zebnet::testing::TestRun& obj = rig.obj;
  obj.run.mode().setSingleStream(
      1);  // a response without a length is accepted: the data path alone
  std::string body(kBodyBytes, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i * 7 % 26);
  rig.http.respondAlways(
      zebnet::testing::RawAnswer{.body = body, .chunk = static_cast<size_t>(state.range(0))});
  uint64_t completions = 0;
  for (auto _ : state) {
    state.PauseTiming();
    obj.run.requests().closeSlot(0);
    static_cast<void>(
        obj.run.targetFile().handle()->SetFilePointerEx(0, zebnet::platform::kFileBegin, nullptr));
    static_cast<void>(
        obj.run.targetFile().handle()->SetEndOfFile());  // every pass allocates its pages anew
    obj.run.plan()[0] = zebnet::Segment{0, kBodyBytes, 0, -1};
    if (!obj.run.requests().issueRequest(0, 0)) {
      state.SkipWithError("the request was not issued");
      break;
    }
    state.ResumeTiming();
    uint32_t result = zebnet::kResultReading;
    uint64_t written = 0;
    while (result == zebnet::kResultReading && obj.run.slots().event(0)->isSet()) {
      obj.run.slots().event(0)->Reset();
      result = obj.run.responses().handleCompletion(0, &written);
      ++completions;
    }
    if (result != zebnet::kResultSegmentDone || obj.run.plan()[0].pos != kBodyBytes) {
      state.SkipWithError("the response did not end with the segment");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodyBytes));
  state.counters["completions"] =
      benchmark::Counter(static_cast<double>(completions), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_DrainIntoFile)
    ->Arg(8 << 10)
    ->Arg(64 << 10)
    ->Arg(256 << 10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
