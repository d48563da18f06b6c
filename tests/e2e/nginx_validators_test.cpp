// Validators against a real server: nginx's ETag and its If-Range.  A file
// replaced on the server between two runs by another of the same length is
// fetched again, whole and exact; the same file is resumed where it stopped.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <fstream>
#include <random>

#include "e2e_fixture.h"
#include "support/nginx.h"

namespace zebnet::e2e {
namespace {

constexpr uint64_t kSize = 24ull << 20;

class NginxValidators : public E2eTest {
 protected:
  void SetUp() override {
    if (!testing::Nginx::available()) GTEST_SKIP() << "nginx is not installed";
    E2eTest::SetUp();
    www_ = dir_ / "www";
    std::filesystem::create_directories(www_);
    writeSource(1, 1700000000);
  }

  // The served file: kSize bytes drawn from `seed`, modified at `mtime`
  // (nginx's ETag is made of the time and the length).
  void writeSource(uint64_t seed, time_t mtime) {
    std::mt19937_64 rng(seed);
    {
      std::ofstream out(www_ / "big.bin", std::ios::binary | std::ios::trunc);
      std::vector<uint64_t> words(1 << 16);
      for (uint64_t done = 0; done < kSize; done += words.size() * 8) {
        for (auto& w : words) w = rng();
        out.write(reinterpret_cast<const char*>(words.data()),
                  static_cast<std::streamsize>(words.size() * 8));
      }
    }
    const timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (www_ / "big.bin").c_str(), times, 0), 0);
  }

  [[nodiscard]] std::vector<char> contentOf(const std::filesystem::path& path) const {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  DownParamEx validatingBlock(const std::string& url) {
    DownParamEx b = block(url, 5);
    b.size = DOWNPARAMEX_SIZE_88;
    b.flags = ZN_FLAG_VALIDATORS;
    b.resume = 1;
    b.tag = "nginx";
    return b;
  }

  // A first run stopped after some MiB, leaving the file with its record.
  void stoppedRun(const std::string& url) {
    watcher_.setAnswer([this](uint32_t code) {
      return code == ZN_NOTIFY_DATA && HttpGetReceivedLength(handle_) > (6u << 20) ? 0 : 1;
    });
    const Outcome o = run(validatingBlock(url));
    ASSERT_EQ(o.error, ZN_ERR_CANCELLED) << o.message;
    watcher_.setAnswer(nullptr);
    char value[512];
    ASSERT_GT(::getxattr(target().c_str(), "user.zebnet.validator", value, sizeof value), 0)
        << "the version is kept beside the unfinished file";
  }

  std::filesystem::path www_;
};

TEST_F(NginxValidators, AReplacedFileOfTheSameLengthIsFetchedAgainWhole) {
  testing::NginxOptions options;
  options.root = www_.string();
  options.limitRate = 4 << 20;
  testing::Nginx nginx(options);
  stoppedRun(nginx.url("/big.bin"));
  writeSource(2, 1700000100);
  const Outcome o = run(validatingBlock(nginx.url("/big.bin")));
  EXPECT_EQ(o.error, 0) << o.message;
  EXPECT_TRUE(contentOf(target()) == contentOf(www_ / "big.bin"));
  EXPECT_GE(watcher_.count(ZN_NOTIFY_RESUME_RESTART), 1);
  char value[512];
  EXPECT_LT(::getxattr(target().c_str(), "user.zebnet.validator", value, sizeof value), 0);
}

TEST_F(NginxValidators, TheSameFileIsResumedWhereItStopped) {
  testing::NginxOptions options;
  options.root = www_.string();
  options.limitRate = 4 << 20;
  testing::Nginx nginx(options);
  stoppedRun(nginx.url("/big.bin"));
  const Outcome o = run(validatingBlock(nginx.url("/big.bin")));
  EXPECT_EQ(o.error, 0) << o.message;
  EXPECT_GT(HttpGetResumedLength(handle_), 0u);
  EXPECT_EQ(watcher_.count(ZN_NOTIFY_RESUME_RESTART), 0);
  EXPECT_TRUE(contentOf(target()) == contentOf(www_ / "big.bin"));
  ZnJobFacts facts{};
  facts.size = sizeof facts;
  ASSERT_EQ(HttpGetJobFacts(handle_, &facts), 1u);
  EXPECT_EQ(facts.validator[0], '"') << "nginx's strong ETag";
  EXPECT_EQ(facts.lastModified, 1700000000);
}

}  // namespace
}  // namespace zebnet::e2e
