// Fuzzes the running record with arbitrary segment tables and positions.
// Whatever the run's state, writeRunningRecord either leaves no record the
// next job would take (normally: no byte at all) or one that readResumeRecord
// accepts, restoring the run's own segment bounds with positions that never
// exceed what the run had (capped at each end and short of the held tail);
// and it never moves a segment of the running job.
//
// Input (FuzzedDataProvider): segment count, file length, cuts, positions
// (some past their end), the received amount, the resume and single-stream
// switches and the tag.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "resume/checkpoint.h"
#include "resume/trailer.h"
#include "support/fake_net_client.h"
#include "support/run_builder.h"

namespace {

using namespace zebnet;

class StillClock final : public platform::Clock {
 public:
  uint32_t GetTickCount() override { return 0; }
  void Sleep(uint32_t) override {}
  uint32_t WaitForMultipleObjects(uint32_t, platform::Waitable* const*, uint32_t) override {
    return platform::kWaitTimeout;
  }
};

std::string gPath;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "running_record_fuzz: %s\n", what);
    std::abort();
  }
}

uint64_t sizeOf(platform::File& file) {
  uint64_t size = 0;
  check(file.SetFilePointerEx(0, platform::kFileEnd, &size), "seek");
  return size;
}

// A run of a job on the target with `tag`, begun as the job's start begins
// it; the client only gives it its session (nothing is sent).
std::unique_ptr<testing::TestRun> objectFor(StillClock& clock, testing::FakeNetClient& http,
                                            const std::string& tag) {
  return testing::RunBuilder(clock, http).filePath(gPath).tag(tag).build();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  gPath = std::string(base) + "/zebnet-fuzz-running-" + std::to_string(getpid()) + ".bin";
  std::atexit([] { unlink(gPath.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  StillClock clock;
  testing::FakeNetClient http;
  const std::string tag = in.ConsumeRandomLengthString(300);
  auto o = objectFor(clock, http, tag);
  const uint8_t flags = in.ConsumeIntegral<uint8_t>();
  o->run.targetFile().setMayBeKept(((flags & 1) ? 0 : 1) != 0);
  o->run.mode().setSingleStream((flags & 2) ? 1 : 0);
  const uint64_t length = (flags & 4) ? in.ConsumeIntegral<uint64_t>() >> (flags >> 3)
                                      : in.ConsumeIntegralInRange<uint64_t>(0, 4 << 20);
  const uint32_t n = in.ConsumeIntegralInRange<uint32_t>(0, 11);
  o->run.mode().setOpenConnections(n);
  o->status.contentLength = length;
  // Cuts mostly inside the file; sometimes anything.
  std::vector<uint64_t> cuts{0};
  for (uint32_t k = 1; k < n; ++k) {
    cuts.push_back(in.ConsumeBool() ? in.ConsumeIntegral<uint64_t>()
                                    : in.ConsumeIntegralInRange<uint64_t>(0, length));
  }
  if (in.ConsumeBool()) std::sort(cuts.begin(), cuts.end());
  cuts.push_back(in.ConsumeBool() ? length : in.ConsumeIntegral<uint64_t>());
  for (uint32_t k = 0; k < n && k < kMaxSegments; ++k) {
    Segment& s = o->run.plan()[k];
    s.start = cuts[k];
    s.end = cuts[k + 1];
    const uint64_t span = s.end > s.start ? s.end - s.start : 0;
    switch (in.ConsumeIntegralInRange(0, 3)) {
      case 0:
        s.pos = s.start + in.ConsumeIntegralInRange<uint64_t>(0, span);
        break;
      case 1:
        s.pos = s.end;
        break;
      case 2:
        s.pos = s.end + in.ConsumeIntegralInRange<uint64_t>(1, 100000);
        break;
      default:
        s.pos = in.ConsumeIntegral<uint64_t>();
        break;
    }
    s.owner = static_cast<int32_t>(k);
  }
  o->status.receivedLength = in.ConsumeBool() ? in.ConsumeIntegral<uint64_t>() : length / 2;

  o->run.targetFile().adopt(
      platform::File::CreateFileA(gPath.c_str(), platform::Disposition::kCreateAlways));
  check(o->run.targetFile().handle() != nullptr, "cannot create the target");
  Segment before[kMaxSegments];
  std::memcpy(before, o->run.plan().data(), sizeof before);

  bool wrote = false;
  if (o->run.keepsRunningRecord() &&
      static_cast<int64_t>(o->status.receivedLength.load()) >= resume::kMinRecordFileLength) {
    check(n >= 1 && n <= kMaxSegments, "a count out of range was taken");
    check(o->run.targetFile().writeRunningRecord(o->run.mode().openConnections()),
          "the idle writer refused a record");
    wrote = o->run.targetFile().waitForWriter();
  }
  check(std::memcmp(before, o->run.plan().data(), sizeof before) == 0, "the running table changed");
  const uint64_t after = sizeOf(*o->run.targetFile().handle());
  o->run.targetFile().close();
  // Nothing written: the table was refused before the writer saw it.
  if (after == 0) return 0;
  // A failed write that left bytes (a write cut short at the system's
  // largest file size) must not leave a record the next job takes.
  if (wrote) check(after == length, "the record did not give the file its length");

  // The next job, with the same tag, resumes from it.
  auto next = objectFor(clock, http, tag);
  next->run.targetFile().setMayBeKept(true);
  next->run.targetFile().adopt(
      platform::File::CreateFileA(gPath.c_str(), platform::Disposition::kOpenAlways));
  check(next->run.targetFile().handle() != nullptr, "cannot reopen the target");
  uint32_t resumed = 0;
  check(next->run.targetFile().readResumeRecord(resumed, next->run.mode(), next->run.mutex()) == 1,
        "the file could not be read");
  if (!wrote) {
    check(resumed == 0, "a refused record was accepted");
    return 0;
  }
  check(resumed == 1, "the record was not accepted");
  check(next->run.mode().openConnections() == n, "another count came back");
  const uint64_t heldFrom = length - resume::kHeldTailBytes;
  uint64_t present = 0;
  for (uint32_t k = 0; k < n; ++k) {
    const Segment& got = next->run.plan()[k];
    const Segment& had = before[k];
    check(got.start == had.start && got.end == had.end, "segment bounds changed");
    check(got.pos <= std::min(had.pos, had.end), "a position beyond what the run had");
    check(got.pos <= std::max(got.start, heldFrom), "a position inside the held tail");
    present += got.pos - got.start;
  }
  check(next->status.receivedLength == present, "present bytes differ from the table");
  next->run.targetFile().close();
  return 0;
}
