// Fuzzes the extra-header block builder and the request that carries it.
//
// The host's text is accepted when it is empty or ends in CR LF; the block
// then holds exactly the text's non-empty lines (split at every CR and LF),
// each as "line\r\n" and a zero, and headerCount names them; a refused text
// leaves -17 and a message.  A request issued with the block asks for its
// range and carries exactly those lines, in order, one each: no line ever
// carries a line break inside it, so no header can smuggle another.
//
// Input: byte 0 holds flags (bit 0: issue a request from a later position
// with the block), the rest is the text up to its first zero.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "job/download_object.h"
#include "support/fake_clock.h"
#include "support/fake_net_client.h"
#include "support/run_builder.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "header_block_fuzz: %s\n", what);
    std::abort();
  }
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::string current;
  for (const char c : text) {
    if (c == '\r' || c == '\n') {
      if (!current.empty()) lines.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) lines.push_back(current);
  return lines;
}

// A run of a job whose start value carries the block `spec` holds, on one
// mirror, as a started job has it.
void issueWithBlock(const zebnet::engine::JobSpec& spec, zebnet::testing::FakeClock& clock,
                    zebnet::testing::FakeNetClient& http, const std::vector<std::string>& lines) {
  using namespace zebnet;
  http.setManual(true);  // the send's completion stays queued: no slot event is needed
  const std::unique_ptr<testing::TestRun> made = testing::RunBuilder(clock, http)
                                                     .userAgent("fuzz")
                                                     .targets({"http://mirror.test/f.bin"})
                                                     .spec([&](engine::JobSpec& s) {
                                                       s.headerBlock = spec.headerBlock;
                                                       s.headerCount = spec.headerCount;
                                                     })
                                                     .build();
  engine::Run& run = made->run;
  check(run.mutex() != nullptr, "cannot create the job's mutex");
  check(run.requests().session() != nullptr, "session");
  run.mirrors().forgetSpeeds(0, true);  // no speed measured yet
  run.mode().setScaledRetryLimit(kDefaultRetryLimit);
  run.mode().setOpenConnections(1);
  run.plan()[0] = Segment{0, 1 << 20, 4096, -1};

  check(run.requests().issueRequest(0, 0), "the request was not issued");
  check(http.requestCount() == 1, "not exactly one request");
  const testing::FakeNetRequest request = http.request(0);
  check(request.spec.range && request.spec.range->first == 4096 && !request.spec.range->last,
        "range changed");
  check(request.spec.headerLines == lines, "the header lines differ from the text");
  run.requests().closeSlot(0);
  check(http.openRequests() == 0, "request left open");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zebnet;
  uint8_t flags = 0;
  if (size >= 1) {
    flags = data[0];
    ++data;
    --size;
  }
  const std::string text(reinterpret_cast<const char*>(data),
                         strnlen(reinterpret_cast<const char*>(data), size));

  testing::FakeClock clock;
  testing::FakeNetClient http;
  auto object = std::make_unique<::DownloadObject>(engine::Environment{&clock, &http});
  engine::JobSpec spec;  // as the start begins it
  object->status.succeed();
  const bool wellFormed =
      text.empty() || (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0);
  const bool built = object->buildHeaderBlock(text.c_str(), spec);
  check(built == wellFormed, "acceptance differs from the CR LF rule");
  if (!built) {
    check(object->status.code() == ZN_ERR_INVALID_PARAM, "a refused text did not give -17");
    check(object->status.message()[0] != '\0', "a refused text left no message");
    return 0;
  }

  const std::vector<std::string> lines = linesOf(text);
  check(spec.headerCount == lines.size(), "headerCount differs from the lines");
  check(spec.headers() != nullptr, "no block");
  const char* piece = spec.headers();
  for (const std::string& line : lines) {
    const size_t n = std::strlen(piece);
    check(n == line.size() + 2 && std::memcmp(piece, line.data(), line.size()) == 0 &&
              piece[n - 2] == '\r' && piece[n - 1] == '\n',
          "a piece differs from its line");
    piece += n + 1;
  }
  check(static_cast<size_t>(piece - spec.headers()) <= 3 * text.size() + 1,
        "block longer than its allocation");

  if (flags & 1) issueWithBlock(spec, clock, http, lines);
  return 0;
}
