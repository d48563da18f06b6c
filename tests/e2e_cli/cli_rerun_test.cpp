// Running a command again: an interrupted -i list finishes, a complete file
// is skipped, --no-clobber skips whatever exists; through the binary against
// the local test server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "child_process.h"
#include "httpd/content.h"
#include "httpd/test_server.h"
#include "support/nginx.h"
#include "test_env.h"

namespace zebnet::cli_test {
namespace {

// 1 MiB, or 1048576 bytes. Some tests add 3 or 5 bytes and give each file its own seed, so that a
// mixed-up file shows in its length as well as its content.
constexpr uint64_t kSize = 1 << 20;
// 8 MiB: at the 512 KiB/s set below, a single connection would need 16 seconds, which leaves time
// to interrupt it.
constexpr uint64_t kSlowSize = 8 << 20;

class CliRerun : public ::testing::Test {
 protected:
  ChildResult run(const std::vector<std::string>& args, ChildOptions options = {}) {
    options.cwd = dir_.path();
    return runZebget(args, options);
  }

  // Builds the expected bytes with the generator's seed and size, which must be the ones the test
  // passed to addFile for that path.
  [[nodiscard]] static std::string served(uint32_t seed, uint64_t size = kSize) {
    return httpd::contentOf(seed, 0, size);
  }

  // Splits the output into one JSON object per line. Blank lines are skipped; a line that does not
  // parse fails the test and is left out of the result, so later size checks notice it too.
  [[nodiscard]] static std::vector<Json> jsonLines(const std::string& out) {
    std::vector<Json> objects;
    size_t start = 0;
    while (start < out.size()) {
      const size_t end = out.find('\n', start);
      // On a last line without a newline, end is npos and the length becomes huge; substr cuts it
      // at the end of the string. For "{}\n{}" the second round starts at 3 and still yields "{}".
      const std::string line = out.substr(start, end - start);
      if (!line.empty()) {
        auto parsed = parseJson(line);
        EXPECT_TRUE(parsed.has_value()) << line;
        if (parsed) objects.push_back(std::move(*parsed));
      }
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return objects;
  }

  httpd::TestServer server_;
  TempDir dir_;
};

TEST_F(CliRerun, AnInterruptedListRerunFinishesWithEveryFileByteExact) {
  server_.addFile("/a.bin", kSize, 1);
  server_.addFile("/b.bin", kSize + 3, 2);
  server_.addFile("/slow.bin", kSlowSize, 3);
  server_.addFile("/d.bin", kSize + 5, 4);
  // Slow enough to be interrupted halfway while the others finish.
  server_.setFaults("/slow.bin", httpd::Faults{.rateLimit = 512 << 10});
  // With two downloads at a time, slow.bin can hold one place while d.bin, listed after it, runs
  // in the other.
  writeFile(dir_.file("list.txt"), server_.url("/a.bin") + "\n" + server_.url("/b.bin") + "\n" +
                                       server_.url("/slow.bin") + "\n" + server_.url("/d.bin") +
                                       "\n");
  const std::vector<std::string> command = {"-i", "list.txt", "-j", "2"};
  ChildOptions interrupted;
  // Waits for the three small files under their final names, since the rerun must report exactly
  // those as complete. The byte count is 3 MiB for them plus 3 MiB more: they take 3145736 of the
  // 6291456 bytes, so about 3 MiB of slow.bin's 8 have been sent by then.
  interrupted.interruptWhen = [this] {
    return fileExists(dir_.file("a.bin")) && fileExists(dir_.file("b.bin")) &&
           fileExists(dir_.file("d.bin")) && fileExists(dir_.file("slow.bin.part")) &&
           server_.bodyBytesSent() >= 3 * kSize + (3 << 20);
  };
  const ChildResult first = run(command, interrupted);
  ASSERT_EQ(first.exitCode, 130) << first.err;
  // Without a partial file, and with no finished one, the rerun below would have nothing to
  // continue and its "resuming" check would be meaningless.
  ASSERT_TRUE(fileExists(dir_.file("slow.bin.part"))) << first.err;
  ASSERT_FALSE(fileExists(dir_.file("slow.bin"))) << first.err;

  // The rate limit is lifted so that the rest of slow.bin arrives quickly in the rerun.
  server_.clearFaults();
  server_.clearLog();
  const ChildResult rerun = run(command);
  ASSERT_EQ(rerun.exitCode, 0) << rerun.err;
  EXPECT_EQ(readFile(dir_.file("a.bin")), served(1));
  EXPECT_EQ(readFile(dir_.file("b.bin")), served(2, kSize + 3));
  EXPECT_EQ(readFile(dir_.file("slow.bin")), served(3, kSlowSize));
  EXPECT_EQ(readFile(dir_.file("d.bin")), served(4, kSize + 5));
  EXPECT_FALSE(fileExists(dir_.file("slow.bin.part")));
  // The counts add up to the list: the interrupted file is saved, and the three finished before it
  // are only checked.
  EXPECT_NE(rerun.err.find("zebget: 4 downloads: 1 saved, 3 already complete, 0 failed"),
            std::string::npos)
      << rerun.err;
  EXPECT_NE(rerun.err.find("zebget:   complete     a.bin"), std::string::npos) << rerun.err;
  EXPECT_NE(rerun.err.find("zebget:   saved        slow.bin"), std::string::npos) << rerun.err;
  EXPECT_NE(rerun.err.find("zebget: b.bin is already complete (" + std::to_string(kSize + 3) +
                           " bytes); nothing to fetch"),
            std::string::npos)
      << rerun.err;
  // The slow file was continued, not fetched again.
  EXPECT_NE(rerun.err.find("resuming slow.bin"), std::string::npos) << rerun.err;
  // No probe left behind.
  EXPECT_EQ(dir_.entries(),
            (std::vector<std::string>{"a.bin", "b.bin", "d.bin", "list.txt", "slow.bin"}));
}

TEST_F(CliRerun, ACompleteFileIsSkippedAndAnotherLengthRefused) {
  server_.addFile("/f.bin", kSize, 5);
  writeFile(dir_.file("f.bin"), served(5));
  const ChildResult complete = run({server_.url("/f.bin")});
  ASSERT_EQ(complete.exitCode, 0) << complete.err;
  // Compared whole rather than searched, so an extra progress line or warning would fail the test.
  EXPECT_EQ(complete.err, "zebget: f.bin is already complete (" + std::to_string(kSize) +
                              " bytes); nothing to fetch\n");
  EXPECT_EQ(readFile(dir_.file("f.bin")), served(5));
  // One look at the length, and its file is gone again.
  EXPECT_EQ(server_.log().size(), 1u);
  EXPECT_EQ(dir_.entries(), std::vector<std::string>{"f.bin"});

  // With --length the server is not even asked.
  server_.clearLog();
  const ChildResult known = run({"--length", std::to_string(kSize), server_.url("/f.bin")});
  EXPECT_EQ(known.exitCode, 0) << known.err;
  EXPECT_TRUE(server_.log().empty());

  // One byte short, 1048575 instead of 1048576, is enough for a refusal. The bytes are a correct
  // start of the server's file, yet it is not continued.
  writeFile(dir_.file("f.bin"), served(5, kSize - 1));
  const ChildResult shorter = run({server_.url("/f.bin")});
  EXPECT_EQ(shorter.exitCode, 2) << shorter.err;
  EXPECT_NE(shorter.err.find("zebget: f.bin exists; use --force to replace it, or --no-clobber "
                             "to skip it (it has " +
                             std::to_string(kSize - 1) + " bytes, the server's file " +
                             std::to_string(kSize) + " bytes)"),
            std::string::npos)
      << shorter.err;
  EXPECT_EQ(readFile(dir_.file("f.bin")), served(5, kSize - 1));
  EXPECT_EQ(dir_.entries(), std::vector<std::string>{"f.bin"});
}

TEST_F(CliRerun, NoClobberSkipsAnExistingFileWithoutAskingAnything) {
  server_.addFile("/f.bin", kSize, 6);
  server_.addFile("/g.bin", kSize, 7);
  // Neither the length nor the content matches the server's file, so a run that compared them
  // could not pass it off as complete; only the name's existence counts here.
  writeFile(dir_.file("f.bin"), "not the server's");
  const ChildResult one = run({"--no-clobber", server_.url("/f.bin")});
  ASSERT_EQ(one.exitCode, 0) << one.err;
  EXPECT_EQ(one.err, "zebget: f.bin exists; skipped (--no-clobber)\n");
  EXPECT_EQ(readFile(dir_.file("f.bin")), "not the server's");
  EXPECT_TRUE(server_.log().empty());

  // In a list the missing file is fetched and the summary counts the skip.
  writeFile(dir_.file("list.txt"), server_.url("/f.bin") + "\n" + server_.url("/g.bin") + "\n");
  const ChildResult list = run({"--no-clobber", "-i", "list.txt", "--json"});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  EXPECT_EQ(readFile(dir_.file("g.bin")), served(7));
  EXPECT_EQ(readFile(dir_.file("f.bin")), "not the server's");
  EXPECT_NE(list.err.find("zebget: 2 downloads: 1 saved, 1 skipped, 0 failed"), std::string::npos)
      << list.err;
  const std::vector<Json> objects = jsonLines(list.out);
  // The indexes below rely on the objects coming in list order. The test that runs with -j 2 looks
  // them up by file name instead.
  ASSERT_EQ(objects.size(), 2u) << list.out;
  EXPECT_EQ(objects[0]["result"].string, "skipped");
  // A skip counts as success, in the object as in the exit code.
  EXPECT_TRUE(objects[0]["ok"].boolean);
  EXPECT_EQ(objects[0]["file"].string, "f.bin");
  EXPECT_EQ(objects[1]["result"].string, "saved");

  // wget's spelling would read as -n c: refused, naming the option to use.
  const ChildResult nc = run({"-nc", server_.url("/f.bin")});
  EXPECT_EQ(nc.exitCode, 2);
  EXPECT_NE(nc.err.find("-nc is read as -n c; for wget's -nc write --no-clobber"),
            std::string::npos)
      << nc.err;
}

// The three files cover three outcomes in one run: a.bin has the server's length and is complete,
// b.bin has another length and is refused, and c.bin is answered with 404.
TEST_F(CliRerun, EveryPlannedDownloadGetsOneJsonObject) {
  server_.addFile("/a.bin", kSize, 8);
  server_.addFile("/b.bin", kSize, 9);
  server_.setFaults("/c.bin", httpd::Faults{.status = 404});
  writeFile(dir_.file("a.bin"), served(8));
  writeFile(dir_.file("b.bin"), "short");
  writeFile(dir_.file("list.txt"), server_.url("/a.bin") + "\n" + server_.url("/b.bin") + "\n" +
                                       server_.url("/c.bin") + "\n");
  const ChildResult r = run({"-i", "list.txt", "-j", "2", "--json", "-q"});
  EXPECT_EQ(r.exitCode, 2) << r.err;  // b.bin's, the first failure in list order
  std::vector<Json> objects = jsonLines(r.out);
  ASSERT_EQ(objects.size(), 3u) << r.out;
  // The map points into objects, which must not grow or be reordered while it is used. Two objects
  // for the same file would share a key and leave fewer than three entries.
  std::map<std::string, const Json*> byFile;
  for (const Json& j : objects) byFile[j["file"].string] = &j;
  ASSERT_EQ(byFile.size(), 3u) << r.out;
  EXPECT_EQ((*byFile["a.bin"])["result"].string, "already_complete");
  EXPECT_EQ((*byFile["a.bin"])["content_length"].number, static_cast<double>(kSize));
  EXPECT_EQ((*byFile["b.bin"])["result"].string, "failed");
  EXPECT_EQ((*byFile["b.bin"])["exit_code"].number, 2);
  EXPECT_EQ((*byFile["b.bin"])["error_kind"].string, "usage");
  ASSERT_EQ((*byFile["b.bin"])["error_lines"].array.size(), 1u);
  EXPECT_EQ((*byFile["c.bin"])["result"].string, "failed");
  EXPECT_EQ((*byFile["c.bin"])["error_kind"].string, "http_status");
  // Every object has the same keys.
  for (const Json& j : objects) {
    // Compares the key lists in the container's own order with those of the first object, so a key
    // that is present for only one kind of result fails.
    std::vector<std::string> keys;
    for (const auto& [key, value] : j.object) keys.push_back(key);
    std::vector<std::string> first;
    for (const auto& [key, value] : objects[0].object) first.push_back(key);
    EXPECT_EQ(keys, first);
  }
}

// The same against nginx, whose answers to the look at the length are a
// real server's: a whole 200 to a request without Range.
TEST(CliRerunNginx, AnInterruptedListRerunFinishes) {
  if (!testing::Nginx::available()) GTEST_SKIP() << "nginx is not installed";
  TempDir www;
  TempDir dir;
  writeFile(www.file("a.bin"), httpd::contentOf(31, 0, kSize));
  writeFile(www.file("big.bin"), httpd::contentOf(32, 0, 2 * kSlowSize));
  // The served folder and the download folder are separate because both hold the same file names.
  // The server is declared after www and is therefore destroyed before it.
  testing::Nginx server({.root = www.path(), .certFile = {}, .keyFile = {}, .limitRate = 1 << 20});
  writeFile(dir.file("list.txt"), server.url("/a.bin") + "\n" + server.url("/big.bin") + "\n");
  ChildOptions options;
  options.cwd = dir.path();
  // The default value, the clock's epoch, stands for "not seen yet"; the predicate replaces it the
  // first time both files are there.
  std::chrono::steady_clock::time_point aDone{};
  options.interruptWhen = [&] {
    // At 1 MiB/s per connection, big.bin takes more than 3 s.
    if (!fileExists(dir.file("a.bin")) || !fileExists(dir.file("big.bin.part"))) return false;
    const auto now = std::chrono::steady_clock::now();
    if (aDone == std::chrono::steady_clock::time_point{}) aDone = now;
    // Lets big.bin run for over a second more, so that its partial file has received something to
    // resume from.
    return now - aDone > std::chrono::seconds(1);
  };
  const std::vector<std::string> command = {"-i", "list.txt", "-j", "2"};
  const ChildResult first = runZebget(command, options);
  ASSERT_EQ(first.exitCode, 130) << first.err;
  ASSERT_TRUE(fileExists(dir.file("big.bin.part"))) << first.err;

  // The same options are used again. Left in place, the predicate would fire at once: a.bin and
  // big.bin.part exist and aDone is already more than a second old.
  options.interruptWhen = nullptr;
  const ChildResult rerun = runZebget(command, options);
  ASSERT_EQ(rerun.exitCode, 0) << rerun.err;
  EXPECT_EQ(md5OfFile(dir.file("a.bin")), md5OfFile(www.file("a.bin")));
  EXPECT_EQ(md5OfFile(dir.file("big.bin")), md5OfFile(www.file("big.bin")));
  EXPECT_NE(rerun.err.find("zebget: 2 downloads: 1 saved, 1 already complete, 0 failed"),
            std::string::npos)
      << rerun.err;
  EXPECT_NE(rerun.err.find("resuming big.bin"), std::string::npos) << rerun.err;
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.bin", "big.bin", "list.txt"}));
}

}  // namespace
}  // namespace zebnet::cli_test
