// The NAME.part scheme end to end: a partial file an earlier zebget left
// under the final name is continued through NAME.part, and a NAME that
// appears while the download runs is never replaced.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "child_process.h"
#include "httpd/content.h"
#include "httpd/test_server.h"
#include "test_env.h"

namespace zebnet::cli_test {
namespace {

constexpr uint32_t kSeed = 29;
constexpr uint64_t kSize = 8 << 20;
constexpr uint64_t kRate = 1 << 20;  // per connection: the job lasts a while
constexpr uint64_t kInterruptAfter = 512 << 10;

class CliPartFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    server_.addFile("/p.bin", kSize, kSeed);
    server_.setFaults("/p.bin", httpd::Faults{.rateLimit = kRate});
  }

  [[nodiscard]] ChildOptions inDir() const {
    ChildOptions options;
    options.cwd = dir_.path();
    options.timeoutSeconds = 60;
    return options;
  }

  [[nodiscard]] static std::string expectedMd5() {
    return httpd::toHex(httpd::md5Of(kSeed, kSize));
  }

  httpd::TestServer server_;
  TempDir dir_;
};

// Earlier zebgets kept the record in the file under its own name: such a
// file is taken over as NAME.part (with a line saying so), not refused.
TEST_F(CliPartFile, AnEarlierPartialUnderTheFinalNameIsContinuedThroughThePart) {
  ChildOptions interrupted = inDir();
  interrupted.interruptWhen = [this] { return server_.bodyBytesSent() >= kInterruptAfter; };
  const ChildResult first = runZebget({"--tag", "old", server_.url("/p.bin")}, interrupted);
  ASSERT_EQ(first.exitCode, 130) << first.err;
  ASSERT_EQ(::rename(dir_.file("p.bin.part").c_str(), dir_.file("p.bin").c_str()), 0);

  server_.clearFaults();
  server_.clearLog();
  const ChildResult second = runZebget({"--tag", "old", server_.url("/p.bin")}, inDir());
  ASSERT_EQ(second.exitCode, 0) << second.err;
  EXPECT_NE(second.err.find("zebget: p.bin is an unfinished download of an earlier zebget; "
                            "continuing it as p.bin.part"),
            std::string::npos)
      << second.err;
  EXPECT_NE(second.err.find("resuming p.bin at "), std::string::npos) << second.err;
  EXPECT_EQ(dir_.entries(), std::vector<std::string>{"p.bin"});
  EXPECT_EQ(md5OfFile(dir_.file("p.bin")), expectedMd5());
  const auto log = server_.log();
  ASSERT_FALSE(log.empty());
  for (const auto& request : log) {
    EXPECT_TRUE(request.hasRange);
    EXPECT_GT(request.rangeStart, 0u);
  }
}

// The same file under the final name but with another tag is not one to
// continue: it is refused like any other existing file.
TEST_F(CliPartFile, AnEarlierPartialWithAnotherTagIsRefused) {
  ChildOptions interrupted = inDir();
  interrupted.interruptWhen = [this] { return server_.bodyBytesSent() >= kInterruptAfter; };
  const ChildResult first = runZebget({"--tag", "old", server_.url("/p.bin")}, interrupted);
  ASSERT_EQ(first.exitCode, 130) << first.err;
  ASSERT_EQ(::rename(dir_.file("p.bin.part").c_str(), dir_.file("p.bin").c_str()), 0);
  const std::string kept = md5OfFile(dir_.file("p.bin"));
  server_.clearLog();
  const ChildResult second = runZebget({"--tag", "new", server_.url("/p.bin")}, inDir());
  EXPECT_EQ(second.exitCode, 2) << second.err;
  EXPECT_NE(second.err.find("p.bin exists; use --force to replace it"), std::string::npos)
      << second.err;
  EXPECT_EQ(md5OfFile(dir_.file("p.bin")), kept);
  EXPECT_TRUE(server_.log().empty());
}

// A record whose table no longer matches the trailer's digest is one the
// library does not continue, and zebget goes by the library's judgement: a
// FILE.part with it is started over in a new file (the old inode keeps its
// bytes), and a FILE with it is not taken over as an earlier zebget's
// unfinished download.  Entry 0's owner field is what changes: the table
// stays consistent, only its digest tells.
TEST_F(CliPartFile, ARecordWhoseTableDigestIsDamagedIsNotContinued) {
  for (const bool underFinalName : {false, true}) {
    SCOPED_TRACE(underFinalName ? "FILE" : "FILE.part");
    const TempDir dir;
    ChildOptions options = inDir();
    options.cwd = dir.path();
    ChildOptions interrupted = options;
    const uint64_t sentBefore = server_.bodyBytesSent();
    interrupted.interruptWhen = [this, sentBefore] {
      return server_.bodyBytesSent() >= sentBefore + kInterruptAfter;
    };
    server_.setFaults("/p.bin", httpd::Faults{.rateLimit = kRate});
    const ChildResult first = runZebget({"--tag", "t", server_.url("/p.bin")}, interrupted);
    ASSERT_EQ(first.exitCode, 130) << first.err;
    ASSERT_NE(first.err.find("is kept with a resume record"), std::string::npos) << first.err;
    std::string bytes = readFile(dir.file("p.bin.part"));
    ASSERT_EQ(bytes.size(), kSize);
    const auto count = static_cast<uint8_t>(bytes[kSize - 288]);
    ASSERT_GE(count, 1u);
    ASSERT_LE(count, 10u);
    bytes[kSize - 288 - 28 * count + 24] ^= 1;
    const std::string name = underFinalName ? "p.bin" : "p.bin.part";
    ASSERT_EQ(::unlink(dir.file("p.bin.part").c_str()), 0);
    writeFile(dir.file(name), bytes);
    const int held = ::open(dir.file(name).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);

    server_.clearFaults();
    server_.clearLog();
    const ChildResult second = runZebget({"--tag", "t", server_.url("/p.bin")}, options);
    EXPECT_EQ(second.err.find("resuming "), std::string::npos) << second.err;
    EXPECT_EQ(second.err.find("continuing it as p.bin.part"), std::string::npos) << second.err;
    if (underFinalName) {
      // An existing FILE without a usable record, of the server's length.
      EXPECT_NE(second.err.find("p.bin is already complete"), std::string::npos) << second.err;
      EXPECT_TRUE(readFile(dir.file("p.bin")) == bytes);
    } else {
      ASSERT_EQ(second.exitCode, 0) << second.err;
      EXPECT_NE(second.err.find("zebget: p.bin.part has no usable resume record (finished, or "
                                "another --tag); starting from the beginning"),
                std::string::npos)
          << second.err;
      EXPECT_EQ(dir.entries(), std::vector<std::string>{"p.bin"});
      EXPECT_EQ(md5OfFile(dir.file("p.bin")), expectedMd5());
    }
    // The file that was there keeps its bytes in its own inode.
    std::string kept(kSize, '\0');
    EXPECT_EQ(::pread(held, kept.data(), kept.size(), 0), static_cast<ssize_t>(kSize));
    EXPECT_TRUE(kept == bytes);
    ::close(held);
  }
}

// Nothing is renamed or opened when the part's name is taken by something
// else than a file, or when both an earlier partial NAME and a NAME.part
// exist (which to keep is the user's call).
TEST_F(CliPartFile, APartNameThatIsNoFileOrTwoPartialsAreRefused) {
  ASSERT_EQ(::mkdir(dir_.file("p.bin.part").c_str(), 0700), 0);
  const ChildResult folder = runZebget({server_.url("/p.bin")}, inDir());
  EXPECT_EQ(folder.exitCode, 2) << folder.err;
  EXPECT_NE(folder.err.find("'p.bin.part' exists and is not a regular file"), std::string::npos)
      << folder.err;
  ASSERT_EQ(::rmdir(dir_.file("p.bin.part").c_str()), 0);

  ChildOptions interrupted = inDir();
  interrupted.interruptWhen = [this] { return server_.bodyBytesSent() >= kInterruptAfter; };
  const ChildResult first = runZebget({server_.url("/p.bin")}, interrupted);
  ASSERT_EQ(first.exitCode, 130) << first.err;
  ASSERT_EQ(::rename(dir_.file("p.bin.part").c_str(), dir_.file("p.bin").c_str()), 0);
  writeFile(dir_.file("p.bin.part"), "another");
  const std::string kept = md5OfFile(dir_.file("p.bin"));
  server_.clearLog();
  const ChildResult both = runZebget({server_.url("/p.bin")}, inDir());
  EXPECT_EQ(both.exitCode, 2) << both.err;
  EXPECT_NE(both.err.find("p.bin is an unfinished download, but p.bin.part exists too"),
            std::string::npos)
      << both.err;
  EXPECT_EQ(md5OfFile(dir_.file("p.bin")), kept);
  EXPECT_EQ(readFile(dir_.file("p.bin.part")), "another");
  EXPECT_TRUE(server_.log().empty());
}

// A NAME made by someone else while zebget downloads stays as it is; the
// complete download is kept as NAME.part and zebget fails with a line.
TEST_F(CliPartFile, ANameThatAppearsDuringTheDownloadIsNotReplaced) {
  ChildOptions options = inDir();
  bool made = false;
  options.interruptWhen = [&] {
    if (!made && server_.bodyBytesSent() >= kInterruptAfter) {
      writeFile(dir_.file("p.bin"), "someone else's");
      made = true;
    }
    return false;
  };
  const ChildResult r = runZebget({"--json", server_.url("/p.bin")}, options);
  ASSERT_TRUE(made) << r.err;
  EXPECT_EQ(r.exitCode, 3) << r.err;
  const std::string line =
      "p.bin appeared during the download and is left as it is; the complete download is kept as "
      "p.bin.part (use --force to replace p.bin)";
  EXPECT_NE(r.err.find("zebget: " + line), std::string::npos) << r.err;
  const auto json = parseJson(r.out);
  ASSERT_TRUE(json.has_value()) << r.out;
  EXPECT_EQ((*json)["error_kind"].string, "local_file") << r.out;
  ASSERT_EQ((*json)["error_lines"].array.size(), 1u) << r.out;
  EXPECT_EQ((*json)["error_lines"].array[0].string, line);
  EXPECT_EQ(r.err.find("zebget: saved"), std::string::npos) << r.err;
  EXPECT_EQ(readFile(dir_.file("p.bin")), "someone else's");
  EXPECT_EQ(md5OfFile(dir_.file("p.bin.part")), expectedMd5());
}

}  // namespace
}  // namespace zebnet::cli_test
