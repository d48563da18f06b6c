// The README's first command: zebget without a URL runs the demo to a verified
// file and removes what it made.
#include <gtest/gtest.h>

#include "child_process.h"
#include "test_env.h"

namespace zebnet::cli_test {
namespace {

TEST(CliDemo, NoUrlRunsTheDemoToAVerifiedFileAndCleansUp) {
  TempDir tmp;
  TempDir cwd;
  ChildOptions options;
  options.cwd = cwd.path();
  options.env = {"TMPDIR=" + tmp.path()};
  const ChildResult r = runZebget({}, options);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("running the demo"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("MD5 verified: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("servers:"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("3. http://127.0.0.1:"), std::string::npos) << r.err;
  EXPECT_TRUE(tmp.entries().empty());
  EXPECT_TRUE(cwd.entries().empty());
  // Every line fits 100 columns with the usual /tmp; lines naming the demo's
  // folder may be longer by as much as this test's TMPDIR is.
  const size_t extra = tmp.path().size() > 4 ? tmp.path().size() - 4 : 0;
  size_t start = 0;
  while (start < r.err.size()) {
    const size_t end = r.err.find('\n', start);
    const std::string line = r.err.substr(start, end - start);
    const bool namesFolder = line.find(tmp.path()) != std::string::npos;
    EXPECT_LE(line.size(), 100 + (namesFolder ? extra : 0)) << line;
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

}  // namespace
}  // namespace zebnet::cli_test
