// Fuzzes the resume record reader with arbitrary file tails.  Whatever the
// bytes, readResumeRecord must either restore a run that claims no byte
// beyond the file (and none of the record's own bytes), or cut the file to 0
// and leave the run as it was; it never fails on a readable file.
//
// Input: byte 0 holds flags, bytes 1-2 a little-endian prefix length P; the
// file is P filler bytes followed by the rest of the input.  The flags let
// the fuzzer past the checks it cannot solve by mutation: bit 0 writes the
// file's size into the trailer's length field, bit 1 the digest of the table
// the trailer's count designates, bit 2 the magic, bit 3 gives the job an
// empty tag instead of "fuzz".
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "resume/md5.h"
#include "resume/trailer.h"
#include "support/fake_net_client.h"
#include "support/run_builder.h"

namespace {

using zebnet::resume::kEntrySize;
using zebnet::resume::kTrailerSize;

class StillClock final : public zebnet::platform::Clock {
 public:
  uint32_t GetTickCount() override { return 0; }
  void Sleep(uint32_t) override {}
  uint32_t WaitForMultipleObjects(uint32_t, zebnet::platform::Waitable* const*, uint32_t) override {
    return zebnet::platform::kWaitTimeout;
  }
};

std::string gPath;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "resume_record_fuzz: %s\n", what);
    std::abort();
  }
}

void putLe(uint8_t* p, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

std::vector<uint8_t> buildFile(const uint8_t* data, size_t size, uint8_t& flags) {
  flags = 0;
  size_t prefix = 0;
  if (size >= 3) {
    flags = data[0];
    prefix = data[1] | (size_t{data[2]} << 8);
    data += 3;
    size -= 3;
  }
  std::vector<uint8_t> file(prefix, 0x41);
  file.insert(file.end(), data, data + size);
  if (file.size() < kTrailerSize) return file;
  uint8_t* trailer = file.data() + file.size() - kTrailerSize;
  if (flags & 1) putLe(trailer + zebnet::resume::kOffLength, file.size(), 8);
  if (flags & 4) putLe(trailer + zebnet::resume::kOffMagic, zebnet::resume::kMagic, 4);
  const uint32_t n = trailer[0] | (trailer[1] << 8) | (trailer[2] << 16) |
                     (static_cast<uint32_t>(trailer[3]) << 24);
  if ((flags & 2) && n >= 1 && n <= 10 && file.size() >= zebnet::resume::recordBytes(n)) {
    zebnet::Md5Context md5;
    md5.digestOfBlock(trailer + zebnet::resume::kOffDigest, trailer - n * kEntrySize,
                      n * kEntrySize);
  }
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  gPath = std::string(base) + "/zebnet-fuzz-resume-" + std::to_string(getpid()) + ".bin";
  std::atexit([] { unlink(gPath.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zebnet;
  uint8_t flags = 0;
  const std::vector<uint8_t> bytes = buildFile(data, size, flags);
  {
    const int fd = open(gPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    check(fd >= 0, "cannot create the input file");
    check(write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()),
          "short write");
    close(fd);
  }
  // A run begun as a job's start begins it, with resume on (the client only
  // gives it its session: nothing is sent).
  StillClock clock;
  testing::FakeNetClient http;
  const std::unique_ptr<testing::TestRun> object = testing::RunBuilder(clock, http)
                                                       .filePath(gPath)
                                                       .tag((flags & 8) ? "" : "fuzz")
                                                       .resume()
                                                       .build();
  object->run.mode().setOpenConnections(3);
  object->status.contentLength = 0;
  for (auto& s : object->run.plan()) s = Segment{1, 2, 1, 5};
  object->run.targetFile().adopt(
      platform::File::CreateFileA(gPath.c_str(), platform::Disposition::kOpenAlways));
  check(object->run.targetFile().handle() != nullptr, "cannot open the input file");

  uint32_t resumed = 0;
  const uint32_t result =
      object->run.targetFile().readResumeRecord(resumed, object->run.mode(), object->run.mutex());
  check(result == 1, "a readable file gave an error");
  uint64_t sizeAfter = 0;
  check(object->run.targetFile().handle()->SetFilePointerEx(0, platform::kFileEnd, &sizeAfter),
        "seek");
  object->run.targetFile().close();

  const uint64_t length = bytes.size();
  if (resumed == 1) {
    const uint32_t n = object->run.mode().openConnections();
    check(n >= 1 && n <= kMaxSegments, "count out of range");
    check(sizeAfter == length, "a resumed file changed size");
    check(object->status.contentLength == length, "length differs from the file");
    check(object->status.receivedLength == object->status.resumedLength, "received != resumed");
    check(length >= resume::recordBytes(n), "record longer than the file");
    const uint64_t dataEnd = length - resume::recordBytes(n);
    check(object->status.receivedLength <= dataEnd, "claims the record's bytes");
    uint64_t expectStart = 0;
    uint64_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) {
      const Segment& s = object->run.plan()[i];
      check(s.start == expectStart && s.start <= s.pos && s.pos <= s.end && s.end <= length,
            "segment outside the file");
      check(s.owner == -1, "segment with an owner");
      sum += s.pos - s.start;
      expectStart = s.end;
    }
    check(expectStart == length, "table does not cover the file");
    check(object->run.plan()[n - 1].pos <= dataEnd, "last segment reaches the record");
    check(sum == object->status.receivedLength, "received is not the table's sum");
  } else {
    check(sizeAfter == 0, "a rejected file was not cut");
    check(object->run.mode().openConnections() == 3 && object->status.contentLength == 0 &&
              object->run.plan()[0].owner == 5,
          "a rejected record changed the run");
  }
  return 0;
}
