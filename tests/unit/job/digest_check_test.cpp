// The finished file checked against a digest the host names in the options
// block:
// a right digest ends the job with success, a wrong one with the MD5
// check's code and message and the file deleted when the job is collected;
// the MD5 check and the MD5 the object reports stay as they were.
#include <cstring>
#include <optional>
#include <string>

#include "job_fixture.h"
#include "resume/digest.h"

namespace zebnet::testing {
namespace {

// Longer than the 16 KiB read chunk, so the file is read in several parts.
const std::string kBody = [] {
  std::string out(40000, '\0');
  for (size_t k = 0; k < out.size(); ++k) out[k] = static_cast<char>('a' + k * 7 % 26);
  return out;
}();

void digestOf(DigestKind kind, uint8_t out[kMaxDigestLength]) {
  Digest d(kind);
  d.update(kBody.data(), static_cast<uint32_t>(kBody.size()));
  ASSERT_TRUE(d.final(out));
}

class DigestCheckTest : public JobTest {
 protected:
  void SetUp() override {
    JobTest::SetUp();
    RawAnswer ok;
    ok.headers = {{"Content-Length", std::to_string(kBody.size())}};
    ok.body = kBody;
    http_.respondAlways(ok);
  }
};

TEST_F(DigestCheckTest, TheFinishedFileIsCheckedAgainstTheNamedDigest) {
  struct Case {
    const char* name;
    bool md5;                        // verifyMd5 with the file's MD5
    std::optional<DigestKind> kind;  // the options' digest kind
    bool wrong;                      // the options' digest has its first byte flipped
    int32_t code;                    // the job's end
    diag::Msg msg;                   // its message (when it fails)
  };
  const Case kCases[] = {
      {"SHA-256 right", false, DigestKind::kSha256, false, 0, diag::Msg::kMd5Mismatch},
      {"SHA-512 right", false, DigestKind::kSha512, false, 0, diag::Msg::kMd5Mismatch},
      {"MD5 as a named kind, right", false, DigestKind::kMd5, false, 0, diag::Msg::kMd5Mismatch},
      {"SHA-256 wrong", false, DigestKind::kSha256, true, ZN_ERR_MD5_MISMATCH,
       diag::Msg::kMd5Mismatch},
      {"SHA-512 wrong", false, DigestKind::kSha512, true, ZN_ERR_MD5_MISMATCH,
       diag::Msg::kMd5Mismatch},
      // A kind beside verifyMd5, and a kind that names no digest, are
      // refused at the start (never a check of zero bytes that passes).
      {"MD5 and a named kind", true, DigestKind::kSha512, false, ZN_ERR_INVALID_PARAM,
       diag::Msg::kInvalidParam},
      {"unknown kind", false, static_cast<DigestKind>(9), false, ZN_ERR_INVALID_PARAM,
       diag::Msg::kInvalidParam},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(target());
    uint8_t md5[kMaxDigestLength];
    digestOf(DigestKind::kMd5, md5);
    ZnOptions options{};
    options.size = sizeof options;
    options.digestKind = c.kind ? static_cast<uint32_t>(*c.kind) : ZN_DIGEST_NONE;
    if (c.kind && digestLength(*c.kind) != 0) digestOf(*c.kind, options.digest);
    if (c.wrong) options.digest[0] ^= 0xFF;

    DownParamEx b = block(target(), "http://a/f");
    b.size = DOWNPARAMEX_SIZE_96;
    b.options = &options;
    b.verifyMd5 = c.md5 ? 1 : 0;
    std::memcpy(b.expectedMd5, md5, sizeof b.expectedMd5);
    ASSERT_EQ(start(b), 1);
    ASSERT_TRUE(object_->waitAndCleanup(platform::kInfinite));

    EXPECT_EQ(object_->status.code(), c.code) << message();
    if (c.code == 0) {
      std::ifstream in(target(), std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kBody);
    } else {
      // The message, followed by the run's summary.
      EXPECT_EQ(message().rfind(expectedText(c.msg, c.code), 0), 0u) << message();
      EXPECT_FALSE(exists(target()));  // deleted with the collected job
    }
    // The MD5 query reports the MD5 check only, never the other digest (and
    // nothing for a start that was refused).
    const bool md5Checked = c.md5 && c.code != ZN_ERR_INVALID_PARAM;
    uint8_t reported[16] = {};
    EXPECT_EQ(object_->getMd5(reported), md5Checked ? 1u : 0u);
    if (md5Checked) {
      EXPECT_EQ(std::memcmp(reported, md5, sizeof reported), 0);
    }
  }
}

TEST_F(DigestCheckTest, TheMd5CheckAloneIsUnchanged) {
  struct Case {
    const char* name;
    bool wrong;
    int32_t code;
  };
  constexpr Case kCases[] = {{"right", false, 0}, {"wrong", true, ZN_ERR_MD5_MISMATCH}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(target());
    uint8_t md5[kMaxDigestLength];
    digestOf(DigestKind::kMd5, md5);
    DownParamEx b = block(target(), "http://a/f");
    b.verifyMd5 = 1;
    std::memcpy(b.expectedMd5, md5, sizeof b.expectedMd5);
    if (c.wrong) b.expectedMd5[0] ^= 0xFF;
    ASSERT_EQ(start(b), 1);
    ASSERT_TRUE(object_->waitAndCleanup(platform::kInfinite));

    EXPECT_EQ(object_->status.code(), c.code) << message();
    EXPECT_EQ(exists(target()), !c.wrong);
    if (c.wrong) {
      EXPECT_EQ(message().rfind(expectedText(diag::Msg::kMd5Mismatch, c.code), 0), 0u) << message();
    }
    // The file's own MD5 is reported either way.
    uint8_t reported[16] = {};
    EXPECT_EQ(object_->getMd5(reported), 1u);
    EXPECT_EQ(std::memcmp(reported, md5, sizeof reported), 0);
  }
}

}  // namespace
}  // namespace zebnet::testing
