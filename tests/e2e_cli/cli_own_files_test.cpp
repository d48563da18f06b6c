// zebget's files are its own, end to end through the real library: a second
// run, a NAME.part replaced, linked or removed during the run, and a NAME.part
// that is no file of zebget's before it. Each row shows what the folder holds
// afterwards (content, owner) and zebget's line and status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "failure.h"
#include "httpd/content.h"
#include "httpd/test_server.h"
#include "test_env.h"

namespace zebnet::cli_test {
namespace {

constexpr uint32_t kSeed = 31;
constexpr uint64_t kSize = 8 << 20;
constexpr uint64_t kRate = 1 << 20;  // per connection: the job lasts a while
constexpr uint64_t kActAfter = 512 << 10;

// One entry of the folder as the table shows it: "NAME: download" (the
// served bytes), "NAME: 'text'", "NAME -> TARGET", "NAME/" (a folder),
// "NAME|" (a FIFO); " (uid N)" when it is not the test's user's.
[[nodiscard]] std::string describe(const TempDir& dir, const std::string& name,
                                   const std::string& downloadMd5) {
  const std::string path = dir.file(name);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return name + ": ?";
  std::string text;
  if (S_ISLNK(st.st_mode)) {
    char target[256] = {};
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    text = name + " -> " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
  } else if (S_ISDIR(st.st_mode)) {
    text = name + "/";
  } else if (S_ISFIFO(st.st_mode)) {
    text = name + "|";
  } else if (md5OfFile(path) == downloadMd5) {
    text = name + ": download";
  } else if (st.st_size <= 64) {
    text = name + ": '" + readFile(path) + "'";
  } else {
    text = name + ": " + std::to_string(st.st_size) + " other bytes";
  }
  if (st.st_uid != ::geteuid()) text += " (uid " + std::to_string(st.st_uid) + ")";
  return text;
}

[[nodiscard]] uid_t nobody() {
  const passwd* pw = ::getpwnam("nobody");
  return pw != nullptr ? pw->pw_uid : 65534;
}

struct Row {
  const char* name;
  bool needsRoot;
  std::vector<std::string> extraArgs;
  std::function<void(const TempDir&)> before;  // sets the folder up
  // Done once while the download runs (after the first half MiB); may run a
  // second zebget, whose result goes into `second`.
  std::function<void(const TempDir&, std::optional<ChildResult>& second)> during;
  int exitCode;
  std::string line;  // a line zebget must print ("" for none required)
  std::vector<std::string> entries;
  int secondExitCode = -1;  // when `during` runs a second zebget
  std::string secondLine;
};

class CliOwnFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.addFile("/p.bin", kSize, kSeed);
    server_.setFaults("/p.bin", httpd::Faults{.rateLimit = kRate});
    // Files created with the usual mode are writable by their owner only.
    savedUmask_ = ::umask(022);
  }
  void TearDown() override { ::umask(savedUmask_); }

  [[nodiscard]] static ChildOptions in(const TempDir& dir) {
    ChildOptions options;
    options.cwd = dir.path();
    options.timeoutSeconds = 60;
    return options;
  }

  [[nodiscard]] ChildResult runIn(const TempDir& dir, const std::vector<std::string>& extra) const {
    std::vector<std::string> args = extra;
    args.push_back(server_.url("/p.bin"));
    return runZebget(args, in(dir));
  }

  // Runs the rows that apply to this user, each in a fresh folder.
  void runRows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
      if (row.needsRoot && ::geteuid() != 0) {
        std::printf("| %s | skipped: needs root\n", row.name);
        continue;
      }
      runRow(row);
    }
  }

  void runRow(const Row& row) {
    SCOPED_TRACE(row.name);
    const TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    if (row.before) row.before(dir);
    std::vector<std::string> args = row.extraArgs;
    args.push_back(server_.url("/p.bin"));
    ChildOptions options = in(dir);
    bool acted = !row.during;
    std::optional<ChildResult> second;
    const uint64_t sentBefore = server_.bodyBytesSent();
    options.interruptWhen = [&] {
      if (!acted && server_.bodyBytesSent() - sentBefore >= kActAfter) {
        acted = true;
        row.during(dir, second);
      }
      return false;
    };
    const ChildResult r = runZebget(args, options);
    std::vector<std::string> entries;
    const std::string md5 = httpd::toHex(httpd::md5Of(kSeed, kSize));
    for (const std::string& name : dir.entries()) entries.push_back(describe(dir, name, md5));
    // The row as the table shows it.
    std::string shown = std::string("| ") + row.name + " | exit " + std::to_string(r.exitCode);
    for (const std::string& e : entries) shown += " | " + e;
    if (second) shown += " | second run: exit " + std::to_string(second->exitCode);
    std::printf("%s\n  first: %s", shown.c_str(), r.err.c_str());
    if (second) std::printf("  second: %s", second->err.c_str());
    std::fflush(stdout);

    EXPECT_TRUE(acted) << r.err;
    EXPECT_EQ(r.exitCode, row.exitCode) << r.err;
    if (!row.line.empty()) {
      EXPECT_NE(r.err.find(row.line), std::string::npos) << r.err;
    }
    if (r.exitCode != 0) {
      EXPECT_EQ(r.err.find("zebget: saved"), std::string::npos) << r.err;
    }
    EXPECT_EQ(entries, row.entries);
    // A finished file has the usual mode and belongs to zebget's user.
    if (struct stat st{}; ::lstat(dir.file("p.bin").c_str(), &st) == 0) {
      EXPECT_EQ(st.st_mode & 07777, 0644u);
      EXPECT_EQ(st.st_uid, ::geteuid());
    }
    if (row.secondExitCode >= 0) {
      ASSERT_TRUE(second.has_value());
      EXPECT_EQ(second->exitCode, row.secondExitCode) << second->err;
      EXPECT_NE(second->err.find(row.secondLine), std::string::npos) << second->err;
    }
  }

  httpd::TestServer server_;
  mode_t savedUmask_ = 022;
};

const std::string kReplacedKeptAside =
    "zebget: p.bin.part was replaced or removed during the download and is left as it is; the "
    "complete download is kept as p.bin.part.1";

TEST_F(CliOwnFiles, ASecondRunNeverTakesTheFileOfARunningOne) {
  const auto secondRun = [this](std::vector<std::string> extra) {
    return [this, extra](const TempDir& dir, std::optional<ChildResult>& second) {
      second = runIn(dir, extra);
    };
  };
  runRows({
      {"second run, no --force",
       false,
       {},
       nullptr,
       secondRun({}),
       0,
       "zebget: saved p.bin",
       {"p.bin: download"},
       3,
       "zebget: another download is using p.bin.part"},
      {"second run, --force",
       false,
       {},
       nullptr,
       secondRun({"--force"}),
       0,
       "zebget: saved p.bin",
       {"p.bin: download"},
       3,
       "zebget: another download is using p.bin.part"},
  });
}

TEST_F(CliOwnFiles, APartChangedDuringTheRunNeverGetsTheFinalName) {
  runRows({
      {"replaced by another file",
       false,
       {},
       nullptr,
       [](const TempDir& dir, std::optional<ChildResult>&) {
         writeFile(dir.file("new"), "another file");
         ASSERT_EQ(::rename(dir.file("new").c_str(), dir.file("p.bin.part").c_str()), 0);
       },
       3,
       kReplacedKeptAside,
       {"p.bin.part: 'another file'", "p.bin.part.1: download"},
       -1,
       ""},
      {"replaced by a symbolic link",
       false,
       {},
       [](const TempDir& dir) { writeFile(dir.file("victim"), "victim's"); },
       [](const TempDir& dir, std::optional<ChildResult>&) {
         ASSERT_EQ(::unlink(dir.file("p.bin.part").c_str()), 0);
         ASSERT_EQ(::symlink("victim", dir.file("p.bin.part").c_str()), 0);
       },
       3,
       kReplacedKeptAside,
       {"p.bin.part -> victim", "p.bin.part.1: download", "victim: 'victim's'"},
       -1,
       ""},
      {"removed",
       false,
       {},
       nullptr,
       [](const TempDir& dir, std::optional<ChildResult>&) {
         ASSERT_EQ(::unlink(dir.file("p.bin.part").c_str()), 0);
       },
       3,
       kReplacedKeptAside,
       {"p.bin.part.1: download"},
       -1,
       ""},
  });
}

const std::string kNotAFile = "'p.bin.part' exists and is not a regular file";

[[nodiscard]] std::string freshLine(const std::string& why) {
  return "zebget: p.bin.part " + why +
         ", so zebget does not write into it; it is left as it is and the download goes into "
         "p.bin.part.1";
}

TEST_F(CliOwnFiles, APartThatIsNotZebgetsOwnIsNeverWrittenInto) {
  runRows({
      {"hard link",
       false,
       {},
       [](const TempDir& dir) {
         writeFile(dir.file("other"), "other's data");
         ASSERT_EQ(::link(dir.file("other").c_str(), dir.file("p.bin.part").c_str()), 0);
       },
       nullptr,
       0,
       freshLine("has 2 names (hard links)"),
       {"other: 'other's data'", "p.bin: download", "p.bin.part: 'other's data'"},
       -1,
       ""},
      {"symbolic link to a file",
       false,
       {},
       [](const TempDir& dir) {
         writeFile(dir.file("other"), "other's data");
         ASSERT_EQ(::symlink("other", dir.file("p.bin.part").c_str()), 0);
       },
       nullptr,
       2,
       kNotAFile + " (it is a symbolic link)",
       {"other: 'other's data'", "p.bin.part -> other"},
       -1,
       ""},
      {"symbolic link to a folder",
       false,
       {},
       [](const TempDir& dir) {
         ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0700), 0);
         ASSERT_EQ(::symlink("sub", dir.file("p.bin.part").c_str()), 0);
       },
       nullptr,
       2,
       kNotAFile + " (it is a symbolic link)",
       {"p.bin.part -> sub", "sub/"},
       -1,
       ""},
      {"dangling symbolic link",
       false,
       {},
       [](const TempDir& dir) {
         ASSERT_EQ(::symlink("missing", dir.file("p.bin.part").c_str()), 0);
       },
       nullptr,
       2,
       kNotAFile + " (it is a symbolic link)",
       {"p.bin.part -> missing"},
       -1,
       ""},
      {"FIFO",
       false,
       {},
       [](const TempDir& dir) { ASSERT_EQ(::mkfifo(dir.file("p.bin.part").c_str(), 0600), 0); },
       nullptr,
       2,
       kNotAFile + " (it is a FIFO)",
       {"p.bin.part|"},
       -1,
       ""},
      {"folder",
       false,
       {},
       [](const TempDir& dir) { ASSERT_EQ(::mkdir(dir.file("p.bin.part").c_str(), 0700), 0); },
       nullptr,
       2,
       kNotAFile + " (it is a folder)",
       {"p.bin.part/"},
       -1,
       ""},
      {"mode 0666 under umask 022",
       false,
       {},
       [](const TempDir& dir) {
         writeFile(dir.file("p.bin.part"), "planted");
         ASSERT_EQ(::chmod(dir.file("p.bin.part").c_str(), 0666), 0);
       },
       nullptr,
       0,
       freshLine("can be written by others (mode 0666)"),
       {"p.bin: download", "p.bin.part: 'planted'"},
       -1,
       ""},
      {"owned by another user",
       true,
       {},
       [](const TempDir& dir) {
         writeFile(dir.file("p.bin.part"), "nobody's");
         ASSERT_EQ(::chown(dir.file("p.bin.part").c_str(), nobody(), static_cast<gid_t>(-1)), 0);
       },
       nullptr,
       0,
       freshLine("belongs to another user (uid " + std::to_string(nobody()) + ")"),
       {"p.bin: download", "p.bin.part: 'nobody's' (uid " + std::to_string(nobody()) + ")"},
       -1,
       ""},
      {"owned by another user, mode 0666, in a sticky shared folder, --force",
       true,
       {"--force"},
       [](const TempDir& dir) {
         ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
         writeFile(dir.file("p.bin.part"), "nobody's");
         ASSERT_EQ(::chmod(dir.file("p.bin.part").c_str(), 0666), 0);
         ASSERT_EQ(::chown(dir.file("p.bin.part").c_str(), nobody(), static_cast<gid_t>(-1)), 0);
       },
       nullptr,
       0,
       freshLine("belongs to another user (uid " + std::to_string(nobody()) + ")"),
       {"p.bin: download", "p.bin.part: 'nobody's' (uid " + std::to_string(nobody()) + ")"},
       -1,
       ""},
  });
}

// Starting over never empties the old inode, which another program may hold
// open: the download goes into a new file and the old one keeps its bytes.
TEST_F(CliOwnFiles, StartingOverIsANewFileNeverTheOldInode) {
  for (const bool force : {false, true}) {
    SCOPED_TRACE(force ? "--force" : "no record");
    const TempDir dir;
    writeFile(dir.file("p.bin.part"), "old bytes, no record");
    const int held = ::open(dir.file("p.bin.part").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    std::vector<std::string> extra;
    if (force) extra.emplace_back("--force");
    const ChildResult r = runIn(dir, extra);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    if (!force) {
      EXPECT_NE(r.err.find("zebget: p.bin.part has no usable resume record (finished, or another "
                           "--tag); starting from the beginning"),
                std::string::npos)
          << r.err;
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"p.bin"});
    EXPECT_EQ(md5OfFile(dir.file("p.bin")), httpd::toHex(httpd::md5Of(kSeed, kSize)));
    char old[64] = {};
    EXPECT_EQ(::pread(held, old, sizeof old, 0), 20);
    EXPECT_EQ(std::string(old), "old bytes, no record");
    ::close(held);
  }
}

// Every planned download of -i gets the same rules: a shared part of one
// line is left alone while the others go on as usual.
TEST_F(CliOwnFiles, EveryDownloadOfAListIsJudgedAlike) {
  const TempDir dir;
  server_.addFile("/q.bin", 64 << 10, kSeed + 1);
  writeFile(dir.file("other"), "other's data");
  ASSERT_EQ(::link(dir.file("other").c_str(), dir.file("q.bin.part").c_str()), 0);
  writeFile(dir.file("list"), server_.url("/q.bin") + "\n" + server_.url("/p.bin") + "\n");
  ChildOptions options = in(dir);
  const ChildResult r = runZebget({"-i", "list", "-j", "2"}, options);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("zebget: q.bin.part has 2 names (hard links), so zebget does not write "
                       "into it; it is left as it is and the download goes into q.bin.part.1"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(dir.entries(),
            (std::vector<std::string>{"list", "other", "p.bin", "q.bin", "q.bin.part"}));
  EXPECT_EQ(readFile(dir.file("other")), "other's data");
  EXPECT_EQ(md5OfFile(dir.file("q.bin")), httpd::toHex(httpd::md5Of(kSeed + 1, 64 << 10)));
  EXPECT_EQ(md5OfFile(dir.file("p.bin")), httpd::toHex(httpd::md5Of(kSeed, kSize)));
}

// A download interrupted in a fresh NAME.part.N says how to continue it.
TEST_F(CliOwnFiles, AnInterruptedFreshPartSaysHowToContinueIt) {
  const TempDir dir;
  writeFile(dir.file("p.bin.part"), "planted");
  ASSERT_EQ(::chmod(dir.file("p.bin.part").c_str(), 0666), 0);
  ChildOptions options = in(dir);
  const uint64_t sentBefore = server_.bodyBytesSent();
  options.interruptWhen = [&] { return server_.bodyBytesSent() - sentBefore >= kActAfter; };
  const ChildResult r = runZebget({server_.url("/p.bin")}, options);
  EXPECT_EQ(r.exitCode, 130) << r.err;
  EXPECT_NE(r.err.find("zebget: interrupted; p.bin.part.1 is kept with a resume record: to "
                       "resume, move p.bin.part out of the way, rename p.bin.part.1 to p.bin.part "
                       "and run the same command"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(readFile(dir.file("p.bin.part")), "planted");
}

// The password of -u is not in the command line others can read while the
// download runs.
TEST_F(CliOwnFiles, ThePasswordIsNotInTheCommandLineDuringTheRun) {
  const TempDir dir;
  const std::string url = server_.url("/p.bin");
  ChildOptions options = in(dir);
  std::string seen;
  const uint64_t sentBefore = server_.bodyBytesSent();
  options.interruptWhen = [&] {
    if (!seen.empty() || server_.bodyBytesSent() - sentBefore < kActAfter) return false;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::string cmdline = readFile(entry.path().string() + "/cmdline");
      if (cmdline.find(url) == std::string::npos || cmdline.find("zebget") == std::string::npos) {
        continue;
      }
      for (char& c : cmdline) c = c == '\0' ? ' ' : c;
      seen = cmdline;
    }
    return !seen.empty();
  };
  const ChildResult r = runZebget({"-u", "alice:S3cretPw", url}, options);
  ASSERT_FALSE(seen.empty()) << r.err;
  EXPECT_NE(seen.find("-u alice:******** " + url), std::string::npos) << seen;
  EXPECT_EQ(seen.find("S3cretPw"), std::string::npos) << seen;
}

// Should the lock be taken between zebget's look and the library's open, the
// library's refusal reads as the look's would.
TEST(LockedFile, TheLibrarysRefusalNamesTheOtherDownload) {
  const zebget::FailureContext context{{"http://h/p.bin"}, "p.bin", std::nullopt};
  EXPECT_EQ(
      zebget::failureLines(EWOULDBLOCK, "创建下载文件<d/p.bin.part>失败(错误码: 11)", context),
      std::vector<std::string>{"download failed: another download is using d/p.bin.part"});
  EXPECT_EQ(zebget::classifyFailure(EWOULDBLOCK, "创建下载文件<d/p.bin.part>失败(错误码: 11)"),
            zebget::FailureKind::kLocalFile);
}

}  // namespace
}  // namespace zebnet::cli_test
