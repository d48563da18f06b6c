// Fuzzes the first-response checks and the data drain with scripted answers.
//
// A run is built by hand from the input (single stream or several
// connections, fresh, resumed or in progress, a file of up to 256 KiB in up
// to four segments, one or two mirrors), one request is issued on a slot
// and the scripted client answers it with a fuzzed status, fuzzed
// Content-Length / Content-Range / Accept-Ranges headers and a body of
// fuzzed length, arrival and ending.  The handler is then run on the slot
// until it stops reading.  Whatever the answer:
//   - no byte is ever written beyond the file's length once that is known
//     (and never below a segment's start);
//   - a result other than "reading" or "segment done" leaves the slot closed;
//   - the segment table keeps start <= pos, and the lengths stay as they were
//     unless a fresh run's first response fixed the file's length;
//   - with resume on, no data reaches the file's held tail before it is
//     flushed, and the flush stays inside the file.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_clock.h"
#include "support/fake_net_client.h"
#include "support/raw_answer.h"
#include "support/run_builder.h"

namespace {

using namespace zebnet;

std::string gPath;
std::string gScenario;  // what the failing input set up, for the report

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "first_response_fuzz: %s\n%s", what, gScenario.c_str());
    std::abort();
  }
}

void note(const char* format, ...) __attribute__((format(printf, 1, 2)));
void note(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  gScenario += line;
}

[[nodiscard]] uint64_t fileSize() {
  struct stat st {};
  check(::stat(gPath.c_str(), &st) == 0, "cannot stat the target");
  return static_cast<uint64_t>(st.st_size);
}

std::string body(size_t n, uint64_t from) {
  std::string out(n, '\0');
  for (size_t k = 0; k < n; ++k) out[k] = static_cast<char>('a' + (from + k) * 7 % 26);
  return out;
}

testing::RawAnswer scriptedResponse(FuzzedDataProvider& in, uint64_t pos, uint64_t length) {
  static constexpr uint32_t kStatuses[] = {200, 206, 200, 206, 301, 401, 404, 407,
                                           408, 416, 500, 503, 504, 0,   299};
  static constexpr const char* kNames[] = {"Content-Length", "Content-Range", "Accept-Ranges",
                                           "content-length", "CONTENT-RANGE", "X-Other"};
  testing::RawAnswer r;
  const uint8_t how = in.ConsumeIntegral<uint8_t>();
  if ((how & 0x0F) == 0) r.sendError = net::kErrorConnectionReset;
  if ((how & 0x1F) == 1) r.syncSendError = net::kErrorCannotConnect;
  r.status = in.ConsumeBool() ? in.ConsumeIntegral<uint32_t>() : in.PickValueInArray(kStatuses);

  // Headers: often the right numbers for the request, or fuzzed text.
  const uint64_t rest = length > pos ? length - pos : 0;
  const int headers = in.ConsumeIntegralInRange(0, 4);
  for (int h = 0; h < headers; ++h) {
    const char* name = in.PickValueInArray(kNames);
    std::string value;
    switch (in.ConsumeIntegralInRange(0, 3)) {
      case 0:
        value = std::to_string(rest);
        break;
      case 1:
        value = "bytes " + std::to_string(pos) + "-" + std::to_string(length - 1) + "/" +
                std::to_string(length);
        break;
      case 2:
        value = "bytes";
        break;
      default:
        value = in.ConsumeRandomLengthString(48);
        break;
    }
    r.headers.emplace_back(name, value);
  }

  // The body: the rest of the file give or take a little, or any length.
  size_t n = 0;
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
      n = static_cast<size_t>(rest);
      break;
    case 1:
      n = static_cast<size_t>(rest) + in.ConsumeIntegralInRange<size_t>(1, 20000);
      break;
    case 2:
      n = static_cast<size_t>(rest) -
          std::min<size_t>(rest, in.ConsumeIntegralInRange<size_t>(1, 20000));
      break;
    default:
      n = in.ConsumeIntegralInRange<size_t>(0, 300000);
      break;
  }
  r.body = body(n, r.status == 200 ? 0 : pos);
  r.initial = in.ConsumeIntegralInRange<size_t>(0, n);
  // Small chunks only for small bodies: a read completion per byte of 300 KB
  // would spend the budget on one input.
  r.chunk = in.ConsumeIntegralInRange<size_t>(n > 20000 ? 1024 : 1, 40000);
  if (in.ConsumeBool()) r.readError = net::kErrorConnectionAborted;
  r.stallAfterBody = in.ConsumeBool() && r.readError == 0;
  return r;
}

class Rig {
 public:
  void run(FuzzedDataProvider& in);

 private:
  testing::FakeClock clock_;
  testing::FakeNetClient http_;
  // Last: destroyed first, its end still talks to the client and the clock.
  std::unique_ptr<testing::TestRun> made_;
};

void Rig::run(FuzzedDataProvider& in) {
  const uint8_t shape = in.ConsumeIntegral<uint8_t>();
  const uint32_t singleStream = shape & 1;
  const uint32_t resumed = (shape >> 1) & 1;
  const uint32_t awaiting = (shape >> 2) & 1;
  const bool lengthKnown = ((shape >> 3) & 1) || resumed != 0 || awaiting == 0;
  const bool fullFile = (shape >> 4) & 1;  // the target already has its full length
  const uint32_t servers = ((shape >> 5) & 1) + 1;
  // Resume on: a run with several connections and a known length then keeps
  // a running record and holds the file's last bytes in memory.
  const bool mayBeKept = ((shape >> 6) & 1) != 0;
  // A fresh run's first request starts at byte 0 and knows no plan yet.
  const bool fresh = awaiting != 0 && resumed == 0;

  const uint64_t length = in.ConsumeIntegralInRange<uint64_t>(1, 256 << 10);
  const uint32_t n = singleStream ? 1 : in.ConsumeIntegralInRange<uint32_t>(1, 4);
  // Segment boundaries: n - 1 distinct cuts inside the file.
  std::vector<uint64_t> cuts{0, length};
  for (uint32_t k = 1; k < n; ++k) cuts.push_back(in.ConsumeIntegralInRange<uint64_t>(1, length));
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  const auto segments = static_cast<uint32_t>(cuts.size() - 1);
  const uint32_t g = in.ConsumeIntegralInRange<uint32_t>(0, segments - 1);
  const uint64_t ownPos =
      cuts[g] + in.ConsumeIntegralInRange<uint64_t>(0, cuts[g + 1] - cuts[g] - 1);
  const uint32_t slot = in.ConsumeIntegralInRange<uint32_t>(0, kMaxSlots - 1);
  const uint32_t segment = fresh ? 0 : g;
  const uint64_t expected = in.ConsumeBool() ? length : 0;

  // The run as a started job has it, for a job that expects `expected`
  // bytes, then in the state the shape asks for.
  made_ = testing::RunBuilder(clock_, http_)
              .events()
              .userAgent("fuzz")
              .filePath(gPath)
              .expectedLength(expected)
              .build();
  testing::TestRun& o = *made_;
  o.run.mode().setScaledRetryLimit(kDefaultRetryLimit);
  o.run.mode().setSingleStream(singleStream);
  o.run.targetFile().setResumed(resumed);
  o.run.mode().setAwaitingFirstResponse(awaiting);
  o.run.targetFile().setMayBeKept(mayBeKept);
  o.run.mode().setOpenConnections(segments);
  for (uint32_t k = 0; k < o.run.mode().openConnections(); ++k)
    o.run.plan()[k] = Segment{cuts[k], cuts[k + 1], cuts[k], -1};
  o.run.plan()[g].pos = ownPos;
  if (fresh) {
    o.run.mode().setOpenConnections(1);
    o.run.plan()[0] = Segment{0, 0, 0, -1};
  }
  o.status.contentLength = lengthKnown ? length : 0;
  // The mirrors as a job start leaves them, some of them answered before.
  o.run.mirrors().resetGroup();
  for (uint32_t s = 0; s < servers; ++s) {
    net::Target target;
    target.host = "mirror" + std::to_string(s) + ".test";
    target.path = "/f.bin";
    target.port = 80;
    target.scheme = net::Scheme::kHttp;
    o.run.mirrors().setTarget(s, std::move(target));
    if (in.ConsumeBool()) o.run.mirrors().noteResponse(s);
  }
  o.run.mirrors().setCount(servers);

  o.run.targetFile().adopt(
      platform::File::CreateFileA(gPath.c_str(), platform::Disposition::kCreateAlways));
  check(o.run.targetFile().handle() != nullptr, "cannot create the target");
  if (fullFile && lengthKnown) {
    check(o.run.targetFile().handle()->SetFilePointerEx(static_cast<int64_t>(length),
                                                        platform::kFileBegin, nullptr) &&
              o.run.targetFile().handle()->SetEndOfFile(),
          "cannot size the target");
  }
  const uint64_t sizeBefore = fileSize();
  const uint64_t pos = o.run.plan()[segment].pos;
  const testing::RawAnswer response = scriptedResponse(in, pos, length);
  http_.respondAlways(response);

  gScenario.clear();
  note("single %u resumed %u awaiting %u length %llu known %llu expected %llu servers %u\n",
       o.run.mode().singleStream(), o.run.targetFile().resumed(),
       o.run.mode().awaitingFirstResponse(), static_cast<unsigned long long>(length),
       static_cast<unsigned long long>(o.status.contentLength.load()),
       static_cast<unsigned long long>(o.run.spec().expectedLength), servers);
  for (uint32_t k = 0; k < o.run.mode().openConnections(); ++k) {
    note("segment %u: %llu-%llu pos %llu%s\n", k,
         static_cast<unsigned long long>(o.run.plan()[k].start),
         static_cast<unsigned long long>(o.run.plan()[k].end),
         static_cast<unsigned long long>(o.run.plan()[k].pos), k == segment ? " (asked)" : "");
  }
  note("file %llu bytes; slot %u; answer: send error %u, status %u",
       static_cast<unsigned long long>(sizeBefore), slot, response.sendError, response.status);
  for (const auto& [name, value] : response.headers)
    note(", %s: '%s'", name.c_str(), value.c_str());
  note("; body %zu bytes (initial %zu, chunk %zu, read error %u, stall %d)\n", response.body.size(),
       response.initial, response.chunk, response.readError, response.stallAfterBody ? 1 : 0);

  const uint64_t startsBefore[kMaxSegments] = {o.run.plan()[0].start, o.run.plan()[1].start,
                                               o.run.plan()[2].start, o.run.plan()[3].start};
  if (o.run.requests().issueRequest(slot, segment)) {
    const size_t limit = response.body.size() / response.chunk + 8;
    for (size_t round = 0; round < limit; ++round) {
      uint64_t written = 0;
      o.run.slots().event(slot)->Reset();
      const uint32_t result = o.run.responses().handleCompletion(slot, &written);
      check(result <= kResultCredentialsRetry, "unknown handler result");
      const uint64_t known = o.status.contentLength;
      if (known != 0 && fileSize() > std::max(sizeBefore, known)) {
        note("after result %u: file %llu bytes, length %llu, asked segment pos %llu\n", result,
             static_cast<unsigned long long>(fileSize()), static_cast<unsigned long long>(known),
             static_cast<unsigned long long>(o.run.plan()[segment].pos));
        check(false, "wrote beyond the file's length");
      }
      for (uint32_t k = 0; k < kMaxSegments; ++k) {
        check(o.run.plan()[k].start == (k < 4 ? startsBefore[k] : 0), "a segment moved");
        check(o.run.plan()[k].pos >= o.run.plan()[k].start, "a position below its segment");
      }
      if (result != kResultReading && result != kResultSegmentDone) {
        check(o.run.slots()[slot].request.get() == nullptr, "a failed slot was left open");
        break;
      }
      if (result == kResultSegmentDone || !o.run.slots().event(slot)->isSet()) break;
    }
    // While a running record may lie in the tail, no data reaches it; once
    // written out, the held bytes stay inside the file's length too.
    const uint64_t known = o.status.contentLength;
    if (o.run.keepsRunningRecord()) {
      check(fileSize() <= std::max(sizeBefore, known - resume::kHeldTailBytes),
            "data reached the held tail");
    }
    check(o.run.targetFile().flushHeldTail(true), "the held tail could not be written");
    if (known != 0) check(fileSize() <= std::max(sizeBefore, known), "held bytes beyond the end");
    // A fresh run's first answer may fix the length; anything else keeps it.
    if (!(o.run.mode().awaitingFirstResponse() != 0 && o.run.targetFile().resumed() == 0)) {
      check(o.status.contentLength == (lengthKnown ? length : 0), "the file's length changed");
    }
  }
  o.run.requests().closeSlot(slot);
  check(http_.openRequests() == 0, "a request was left open");
  o.run.targetFile().close();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  gPath = std::string(base) + "/zebnet-fuzz-first-" + std::to_string(getpid()) + ".bin";
  std::atexit([] { unlink(gPath.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  Rig rig;
  rig.run(in);
  return 0;
}
