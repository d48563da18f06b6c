// The response facts a host reads with HttpGetJobFacts: the final URL after
// redirects, the server's file name, type and validator, Last-Modified, and
// each server's last Retry-After.
#include <cstring>

#include "e2e_fixture.h"
#include "httpd/response.h"

namespace zebnet::e2e {
namespace {

constexpr uint32_t kSeed = 71;
constexpr uint64_t kSize = 300000;

class JobFactsTest : public E2eTest {
 protected:
  ZnJobFacts facts() {
    // size tells the library how much of the struct the caller has; the rest starts at zero.
    ZnJobFacts f{};
    f.size = sizeof f;
    EXPECT_EQ(HttpGetJobFacts(handle_, &f), 1u);
    return f;
  }
};

TEST_F(JobFactsTest, TheFirstAnswersFactsAfterRedirects) {
  server_.addFile("/real.bin", kSize, kSeed);
  // Two names are sent: the extended one must win, and its %c3%a9 escapes decode to the UTF-8
  // bytes expected below.
  const std::string disposition =
      "attachment; filename=\"plain.bin\"; filename*=UTF-8''%c3%a9t%c3%a9.bin";
  server_.setFaults("/real.bin", httpd::Faults{.versions = {.etag = true, .lastModified = true},
                                               .contentDisposition = disposition});
  server_.setFaults("/start", httpd::Faults{.redirectTo = server_.url("/real.bin")});
  // Nothing known before a job.
  EXPECT_EQ(facts().answered, 0u);
  const Outcome out = run(block(server_.url("/start")));
  ASSERT_EQ(out.error, 0) << out.message;
  const ZnJobFacts f = facts();
  EXPECT_EQ(f.answered, 1u);
  EXPECT_STREQ(f.finalUrl, server_.url("/real.bin").c_str());
  EXPECT_STREQ(f.fileName, "\xc3\xa9t\xc3\xa9.bin");
  EXPECT_STREQ(f.contentType, "application/octet-stream");
  // Built from the same size and seed as the file, so the expected validator and date come from
  // the test server's own functions.
  const httpd::FileSpec spec{kSize, kSeed};
  EXPECT_EQ(f.validator, httpd::versionEtag(spec));
  EXPECT_EQ(httpd::formatHttpDate(f.lastModified), httpd::versionLastModified(spec));
  EXPECT_EQ(f.retryAfterSent, 0u);

  // A host built against the first header (16 bytes) reads what it knows.
  unsigned char small[16];
  std::memset(small, 0xAB, sizeof small);
  const uint32_t size = sizeof small;
  // The size is copied into the first bytes, where the struct keeps it, because the array is
  // shorter than a ZnJobFacts.
  std::memcpy(small, &size, sizeof size);
  EXPECT_EQ(HttpGetJobFacts(handle_, reinterpret_cast<ZnJobFacts*>(small)), 1u);
  // One whose size ends inside the URL gets zeros from the URL on.
  unsigned char partial[64];
  // The 0xAB fill makes the later zeros meaningful: a byte the call skipped would still read 0xAB.
  std::memset(partial, 0xAB, sizeof partial);
  const uint32_t partialSize = sizeof partial;
  std::memcpy(partial, &partialSize, sizeof partialSize);
  EXPECT_EQ(HttpGetJobFacts(handle_, reinterpret_cast<ZnJobFacts*>(partial)), 1u);
  EXPECT_EQ(partial[16], 1u);  // answered
  for (size_t i = offsetof(ZnJobFacts, finalUrl); i < sizeof partial; ++i) {
    EXPECT_EQ(partial[i], 0u) << i;
  }
}

TEST_F(JobFactsTest, EveryServersLastRetryAfterAlsoOnRefusedAnswers) {
  server_.addFile("/f.bin", kSize, kSeed);
  server_.addFile("/g.bin", kSize, kSeed);
  // The first two servers refuse with 503 and 429, so the single connection goes through all three
  // URLs. Entries of retryAfter follow the URL order.
  server_.setFaults("/busy", httpd::Faults{.status = 503, .retryAfter = "42"});
  server_.setFaults("/g.bin", httpd::Faults{.retryAfter = "7"});
  // Formatted once before the run, so the wait counted from the answer's Date is at most 3600; the
  // lower bound of 3590 allows ten seconds to pass.
  const std::string later = httpd::formatHttpDate(static_cast<int64_t>(::time(nullptr)) + 3600);
  server_.setFaults("/dated", httpd::Faults{.status = 429, .retryAfter = later});
  const std::string urls =
      server_.url("/busy") + ";" + server_.url("/dated") + ";" + server_.url("/g.bin");
  const Outcome out = run(block(urls, 1));
  ASSERT_EQ(out.error, 0) << out.message;
  const ZnJobFacts f = facts();
  EXPECT_EQ(f.retryAfterSent, 0b111u);
  EXPECT_EQ(f.retryAfter[0], 42);
  // A date an hour off, counted from the answer's Date.
  EXPECT_GE(f.retryAfter[1], 3590);
  EXPECT_LE(f.retryAfter[1], 3600);
  EXPECT_EQ(f.retryAfter[2], 7);
  EXPECT_EQ(f.retryAfter[3], 0);
}

TEST_F(JobFactsTest, ATextTooLongForItsFieldIsLeftEmpty) {
  server_.addFile("/f.bin", kSize, kSeed);
  // A name of 2000 characters must give an empty field, not a cut one, while the job still
  // succeeds. No version faults are set, hence the empty validator and zero date.
  const std::string name(2000, 'n');
  server_.setFaults("/f.bin",
                    httpd::Faults{.contentDisposition = "attachment; filename=\"" + name + "\""});
  const Outcome out = run(block(server_.url("/f.bin")));
  ASSERT_EQ(out.error, 0) << out.message;
  const ZnJobFacts f = facts();
  EXPECT_EQ(f.answered, 1u);
  EXPECT_STREQ(f.fileName, "");
  EXPECT_STREQ(f.validator, "");
  EXPECT_EQ(f.lastModified, 0);
}

}  // namespace
}  // namespace zebnet::e2e
