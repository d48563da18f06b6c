// What scripts and logs get: the --json object's shape for success, every
// digest kind, failure and usage failure; the status lines on a pipe.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "httpd/content.h"
#include "httpd/test_server.h"
#include "test_env.h"

namespace zebnet::cli_test {
namespace {

// 262144 bytes, which the status lines print as 256.0 KiB; the text expected in
// StatusLinesWhenStderrIsAPipe depends on this size.
constexpr uint64_t kSize = 256 << 10;
constexpr uint32_t kSeed = 21;

// Two lowercase digits per byte, high half first: 0xAF becomes "af". MD5's 16 bytes give 32
// characters, SHA-256's 32 give 64. The tests compare this text exactly with the JSON, so the case
// of the letters matters.
[[nodiscard]] std::string hexDigest(const EVP_MD* md, const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, md, nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text.push_back(kHex[digest[i] >> 4]);
    text.push_back(kHex[digest[i] & 0x0F]);
  }
  return text;
}

// googletest builds a new fixture for each test, so every test starts with its own server, serving
// only /f.bin, and its own folder. Faults set in one test don't reach the next.
class CliAnswers : public ::testing::Test {
 protected:
  void SetUp() override { server_.addFile("/f.bin", kSize, kSeed); }

  // The options are taken by value, so setting the folder leaves the caller's copy alone. Relative
  // names in the arguments, and the downloads themselves, end up in the test's folder.
  ChildResult run(const std::vector<std::string>& args, ChildOptions options = {}) {
    options.cwd = dir_.path();
    return runZebget(args, options);
  }

  // The same seed and size as in SetUp, so the digests computed from this text are those of the
  // served file.
  [[nodiscard]] static std::string content() { return httpd::contentOf(kSeed, 0, kSize); }

  httpd::TestServer server_;
  TempDir dir_;
};

// Each case gives a correct digest in a different spelling and expects one form back: both
// "sha256=" and "sha-256=" are reported as kind "sha256".
TEST_F(CliAnswers, OneDigestObjectForEveryKind) {
  const std::string md5 = hexDigest(EVP_md5(), content());
  const std::string sha256 = hexDigest(EVP_sha256(), content());
  const std::string sha512 = hexDigest(EVP_sha512(), content());
  const struct {
    std::vector<std::string> args;
    const char* kind;  // nullptr: the object is the MD5 the library computed
    std::string expected;
  } kCases[] = {
      {{"--md5", md5}, "md5", md5},
      {{"--checksum", "md5=" + md5}, "md5", md5},
      {{"--checksum", "sha256=" + sha256}, "sha256", sha256},
      {{"--checksum", "sha-256=" + sha256}, "sha256", sha256},
      {{"--checksum", "sha512=" + sha512}, "sha512", sha512},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.args.back());
    // The previous round's file has to go, because an existing f.bin is refused without --force.
    // On the first round there is nothing to remove, which is not an error.
    std::filesystem::remove(dir_.file("f.bin"));
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--json", "-q", server_.url("/f.bin")});
    const ChildResult r = run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto json = parseJson(r.out);
    // ASSERT rather than EXPECT: it leaves the test before an empty optional is dereferenced
    // below.
    ASSERT_TRUE(json.has_value()) << r.out;
    const Json& digest = (*json)["digest"];
    ASSERT_EQ(digest.type, Json::Type::kObject) << r.out;
    EXPECT_EQ(digest["kind"].string, c.kind);
    EXPECT_EQ(digest["expected"].string, c.expected);
    EXPECT_EQ(digest["actual"].string, c.expected);
    EXPECT_TRUE(digest["verified"].boolean);
  }

  // A mismatch: verified false, the expected digest named, the actual one unknown.
  std::filesystem::remove(dir_.file("f.bin"));
  // Sixty-four hex digits is the length of a SHA-256, so the option itself is well formed. The run
  // gets as far as the comparison and exits with 7, not with the 2 of bad usage.
  const std::string wrong(64, '0');
  const ChildResult bad =
      run({"--checksum", "sha256=" + wrong, "--json", "-q", server_.url("/f.bin")});
  EXPECT_EQ(bad.exitCode, 7) << bad.err;
  const auto json = parseJson(bad.out);
  ASSERT_TRUE(json.has_value()) << bad.out;
  EXPECT_EQ((*json)["digest"]["kind"].string, "sha256");
  EXPECT_EQ((*json)["digest"]["expected"].string, wrong);
  EXPECT_EQ((*json)["digest"]["actual"].type, Json::Type::kNull);
  EXPECT_FALSE((*json)["digest"]["verified"].boolean);
  EXPECT_EQ((*json)["error_kind"].string, "digest_mismatch");

  // No check asked: no digest is known.
  std::filesystem::remove(dir_.file("f.bin"));
  const ChildResult plain = run({"--json", "-q", server_.url("/f.bin")});
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  const auto unchecked = parseJson(plain.out);
  ASSERT_TRUE(unchecked.has_value()) << plain.out;
  EXPECT_EQ((*unchecked)["digest"].type, Json::Type::kNull) << plain.out;
}

TEST_F(CliAnswers, SuccessHasOneSpeedAndEnglishText) {
  const ChildResult r = run({"--json", "-q", "-n", "3", server_.url("/f.bin")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto json = parseJson(r.out);
  ASSERT_TRUE(json.has_value()) << r.out;
  const Json& j = *json;
  EXPECT_EQ(j["result"].string, "saved");
  // With kSize this reads "saved f.bin (262144 bytes)": the plain byte count, without units or
  // separators.
  EXPECT_EQ(j["message"].string, "saved f.bin (" + std::to_string(kSize) + " bytes)");
  EXPECT_TRUE(j.has("average_speed"));
  ASSERT_EQ(j["run"].type, Json::Type::kObject);
  // The speed belongs to the top level only; a second one inside "run" could disagree with it.
  EXPECT_FALSE(j["run"].has("average_speed")) << r.out;
  EXPECT_FALSE(j["run"].has("current_speed")) << r.out;
  // Every text field but library_message is ASCII English.
  for (const auto& [key, value] : j.object) {
    if (value.type != Json::Type::kString || key == "library_message") continue;
    for (const char ch : value.string) {
      // Where char is signed, a byte such as 0xC3 would be negative and pass as less than 0x80;
      // the cast makes it 195, which fails as intended.
      EXPECT_LT(static_cast<unsigned char>(ch), 0x80) << key << ": " << value.string;
    }
  }
}

// The message must repeat the first error line word for word, and the status text must be in it.
// The array's size is asserted first so that element 0 exists.
TEST_F(CliAnswers, FailureMessageIsTheFirstErrorLine) {
  server_.setFaults("/f.bin", httpd::Faults{.status = 404});
  const ChildResult r = run({"--json", "-q", server_.url("/f.bin")});
  EXPECT_EQ(r.exitCode, 8);
  const auto json = parseJson(r.out);
  ASSERT_TRUE(json.has_value()) << r.out;
  EXPECT_EQ((*json)["result"].string, "failed");
  ASSERT_EQ((*json)["error_lines"].array.size(), 1u);
  EXPECT_EQ((*json)["message"].string, (*json)["error_lines"].array[0].string);
  EXPECT_NE((*json)["message"].string.find("404 Not Found"), std::string::npos) << r.out;
  EXPECT_EQ((*json)["digest"].type, Json::Type::kNull);
}

// In the second case --json comes after the unknown option, so the object must be printed even
// when the error is met before the flag. The exit code inside the object has to match that of the
// process.
TEST_F(CliAnswers, AUsageFailurePrintsOneObject) {
  const struct {
    std::vector<std::string> args;
    std::string line;
  } kCases[] = {
      {{"--json", "--no-such-option", "x"}, "unknown option '--no-such-option'"},
      {{"--bogus", "--json"}, "unknown option '--bogus'"},
      {{"--json", "-n", "0", "http://127.0.0.1:1/f"}, "--connections must be a number"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    const ChildResult r = run(c.args);
    EXPECT_EQ(r.exitCode, 2);
    const auto json = parseJson(r.out);
    ASSERT_TRUE(json.has_value()) << r.out;
    EXPECT_FALSE((*json)["ok"].boolean);
    EXPECT_EQ((*json)["exit_code"].number, 2);
    EXPECT_EQ((*json)["error_kind"].string, "usage");
    EXPECT_EQ((*json)["result"].string, "failed");
    EXPECT_NE((*json)["message"].string.find(c.line), std::string::npos) << r.out;
  }
  // A file in the way is a usage failure of its download, with its object.
  writeFile(dir_.file("f.bin"), "other");
  // Unlike the cases above, the command line is valid here. The exit code and error kind are the
  // same, but the object also names the file, since the failure belongs to one download.
  const ChildResult exists = run({"--json", server_.url("/f.bin")});
  EXPECT_EQ(exists.exitCode, 2) << exists.err;
  const auto json = parseJson(exists.out);
  ASSERT_TRUE(json.has_value()) << exists.out;
  EXPECT_EQ((*json)["error_kind"].string, "usage");
  EXPECT_EQ((*json)["file"].string, "f.bin");
  EXPECT_NE((*json)["message"].string.find("f.bin exists; use --force"), std::string::npos);
}

TEST_F(CliAnswers, StatusLinesWhenStderrIsAPipe) {
  // 262144 bytes at 262144 bytes per second take about a second, so an interval of 0.3 s leaves
  // room for about three lines. The test asks for two, to allow for a slow machine.
  server_.setFaults("/f.bin", httpd::Faults{.rateLimit = 256 << 10});
  const ChildResult r = run({"-n", "1", "--progress-interval", "0.3", server_.url("/f.bin")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // About a second at 256 KiB/s: a few lines, each plain text.
  size_t lines = 0;
  for (size_t at = r.err.find("zebget: f.bin: "); at != std::string::npos;
       at = r.err.find("zebget: f.bin: ", at + 1)) {
    // Cuts from the prefix to the end of its line. If no newline follows, the count becomes very
    // large and substr stops at the end of the text.
    const std::string line = r.err.substr(at, r.err.find('\n', at) - at);
    EXPECT_NE(line.find(" of 256.0 KiB ("), std::string::npos) << line;
    EXPECT_NE(line.find("%), "), std::string::npos) << line;
    EXPECT_NE(line.find(" connection"), std::string::npos) << line;
    ++lines;
  }
  EXPECT_GE(lines, 2u) << r.err;
  // A carriage return or an escape would mean that lines are redrawn as on a terminal, which would
  // garble a log.
  EXPECT_EQ(r.err.find('\r'), std::string::npos);
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos);

  // Only the first element spells out its type; the list's element type is deduced from it and the
  // other braces convert.
  for (const std::vector<std::string>& quiet :
       {std::vector<std::string>{"-q"}, {"--json"}, {"--progress-interval", "0"}}) {
    SCOPED_TRACE(quiet.front());
    std::filesystem::remove(dir_.file("f.bin"));
    std::vector<std::string> args = quiet;
    args.insert(args.end(), {"-n", "1", server_.url("/f.bin")});
    // The short interval goes to -q and --json as well, so that their silence comes from the
    // option and not from a download that ended before a first line was due. The rate limit set
    // above still holds.
    if (quiet.front() != "--progress-interval") {
      args.insert(args.begin(), {"--progress-interval", "0.3"});
    }
    const ChildResult none = run(args);
    ASSERT_EQ(none.exitCode, 0) << none.err;
    EXPECT_EQ(none.err.find("zebget: f.bin: "), std::string::npos) << none.err;
  }
}

// Both downloads are slowed to about a second and run together under -j 2, so each has time to
// print lines of its own. The lines must carry the file's name, as the two are mixed in one
// stream.
TEST_F(CliAnswers, StatusLinesNameEachDownloadOfAList) {
  server_.addFile("/g.bin", kSize, kSeed + 1);
  for (const char* path : {"/f.bin", "/g.bin"}) {
    server_.setFaults(path, httpd::Faults{.rateLimit = 256 << 10});
  }
  writeFile(dir_.file("list.txt"), server_.url("/f.bin") + "\n" + server_.url("/g.bin") + "\n");
  const ChildResult r = run({"-i", "list.txt", "-j", "2", "-n", "1", "--progress-interval", "0.3"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("zebget: f.bin: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("zebget: g.bin: "), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace zebnet::cli_test
