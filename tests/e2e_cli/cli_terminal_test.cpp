// The progress bar exists only on a terminal: under a pseudo-terminal it is redrawn
// in place and wiped at the end; through pipes no control character appears.
#include <gtest/gtest.h>

#include <algorithm>

#include "child_process.h"
#include "httpd/test_server.h"
#include "test_env.h"

namespace zebnet::cli_test {
namespace {

constexpr uint64_t kSize = 4 << 20;

[[nodiscard]] size_t count(const std::string& text, char c) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), c));
}

TEST(CliTerminal, ProgressBarIsRedrawnAndClearedOnATerminal) {
  httpd::TestServer server;
  server.addFile("/slow.bin", kSize, 5);
  server.setFaults("/slow.bin", httpd::Faults{.rateLimit = 1 << 20});
  TempDir dir;
  ChildOptions options;
  options.cwd = dir.path();
  options.terminal = true;
  options.columns = 120;
  const ChildResult r = runZebget({"-n", "2", server.url("/slow.bin")}, options);
  ASSERT_EQ(r.exitCode, 0) << r.out;
  // Redrawn in place several times: carriage returns without line feeds.
  EXPECT_GE(count(r.out, '\r') - count(r.out, '\n'), 3u) << r.out;
  EXPECT_NE(r.out.find("ETA"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("MiB / 4.00 MiB"), std::string::npos) << r.out;
  // Once a second has passed, zebget's own average is shown.
  EXPECT_NE(r.out.find("iB/s  ETA"), std::string::npos) << r.out;
  // Wiped before the final line: blanks over the bar, then back to column 0.
  const size_t saved = r.out.find("zebget: saved");
  ASSERT_NE(saved, std::string::npos) << r.out;
  const std::string before = r.out.substr(0, saved);
  ASSERT_GE(before.size(), 2u);
  EXPECT_EQ(before.back(), '\r');
  EXPECT_EQ(before[before.size() - 2], ' ');
  // No line is wider than the terminal.
  size_t longest = 0;
  size_t current = 0;
  for (const char c : r.out) {
    current = (c == '\r' || c == '\n') ? 0 : current + 1;
    longest = std::max(longest, current);
  }
  EXPECT_LT(longest, 120u);
}

TEST(CliTerminal, PipedOutputHasNoControlCharacters) {
  httpd::TestServer server;
  server.addFile("/slow.bin", kSize, 5);
  server.setFaults("/slow.bin", httpd::Faults{.rateLimit = 2 << 20});
  TempDir dir;
  ChildOptions options;
  options.cwd = dir.path();
  const ChildResult r = runZebget({"-v", "-n", "2", server.url("/slow.bin")}, options);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(r.err.empty());
  for (const std::string* text : {&r.out, &r.err}) {
    for (const char c : *text) {
      const auto u = static_cast<unsigned char>(c);
      EXPECT_TRUE(u >= 0x20 || c == '\n') << "control byte " << int(u) << " in: " << *text;
      if (u < 0x20 && c != '\n') break;
    }
  }
  EXPECT_NE(r.err.find("zebget: saved slow.bin"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace zebnet::cli_test
