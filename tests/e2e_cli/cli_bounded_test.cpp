// Downloads that cannot progress, through the zebget binary with its default
// options against servers that stall, cut or refuse: each ends within a
// generous bound of time and requests, with the line and the exit status of
// the failure that kept recurring, and a download that can progress still
// gets its file.  The cases run at once, each against its own server, since
// most of their time is spent waiting.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "httpd/content.h"
#include "httpd/test_server.h"
#include "test_env.h"

namespace zebnet::cli_test {
namespace {

constexpr uint64_t kMB = 1000000;
constexpr uint64_t kMiB = 1 << 20;

struct Case {
  const char* name;
  uint64_t size;
  std::function<void(httpd::TestServer&)> faults;
  // The arguments before the URL; {url} and {host} stand for the file's URL
  // and the server's 127.0.0.1:PORT.
  std::vector<std::string> args;
  int exitCode;
  std::string line;  // the last line of standard error, "" when saved
  // Generous: how many answers race the first cut or refusal varies; a
  // job that asks again without pause makes hundreds.
  size_t maxRequests;
  int maxSeconds;
};

std::string fill(std::string text, const httpd::TestServer& server) {
  const auto put = [&](const std::string& key, const std::string& value) {
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key)) {
      text.replace(at, key.size(), value);
    }
  };
  put("{url}", server.url("/f.bin"));
  put("{host}", "127.0.0.1:" + std::to_string(server.port()));
  put("{base}", server.url(""));
  return text;
}

std::string lastLine(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  const size_t at = text.rfind('\n');
  return at == std::string::npos ? text : text.substr(at + 1);
}

struct Result {
  ChildResult child;
  double seconds = 0;
  size_t requests = 0;
  bool exact = false;
  std::string line;  // the case's line with this server's address
};

Result runCase(const Case& c) {
  httpd::TestServer server;
  server.addFile("/f.bin", c.size, 9);
  c.faults(server);
  TempDir dir;
  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(fill(a, server));
  args.push_back(server.url("/f.bin"));
  ChildOptions options;
  options.cwd = dir.path();
  options.timeoutSeconds = 300;
  const auto start = std::chrono::steady_clock::now();
  Result r;
  r.child = runZebget(args, options);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.requests = server.log().size();
  r.line = fill(c.line, server);
  if (r.child.exitCode == 0) {
    r.exact = readFile(dir.file("f.bin")) == httpd::contentOf(9, 0, c.size);
  }
  return r;
}

TEST(CliBounded, EachJobThatCannotProgressEndsSoonWithItsCause) {
  const std::vector<Case> cases = {
      {"a server that cuts every chunked answer, 4 connections",
       kMB,
       [](httpd::TestServer& s) {
         s.setFaults("/f.bin", httpd::Faults{.dropAfterBytes = 500000, .chunked = true});
       },
       {"-n", "4"},
       4,
       "zebget: download failed: the connection to {host} was cut off",
       12,
       60},
      {"the same over 5 connections",
       kMB,
       [](httpd::TestServer& s) {
         s.setFaults("/f.bin", httpd::Faults{.dropAfterBytes = 500000, .chunked = true});
       },
       {"-n", "5"},
       4,
       "zebget: download failed: the connection to {host} was cut off",
       12,
       60},
      {"misplaced ranges while a slow first stream goes on",
       4 * kMiB,
       [](httpd::TestServer& s) {
         s.setFaults("/f.bin", httpd::Faults{.serveFromZeroAsRange = true});
         s.setFaultsForRequest("/f.bin", 1, httpd::Faults{.rateLimit = 400000});
       },
       {"-n", "5"},
       0,
       "",
       40,
       120},
      {"a mirror that never answers, --timeout 1",
       kMB,
       [](httpd::TestServer& s) { s.setFaults("/f.bin", httpd::Faults{.neverAnswer = true}); },
       {"--timeout", "1"},
       6,
       "zebget: download failed: the connection to {host} timed out",
       6,
       60},
      {"a head trickled a byte per 0.5 s, --timeout 2",
       kMB,
       [](httpd::TestServer& s) { s.setFaults("/f.bin", httpd::Faults{.headTrickleMs = 500}); },
       {"--timeout", "2"},
       6,
       "zebget: download failed: the connection to {host} timed out",
       6,
       60},
      {"a mirror that never answers, default options",
       kMB,
       [](httpd::TestServer& s) { s.setFaults("/f.bin", httpd::Faults{.neverAnswer = true}); },
       {},
       6,
       "zebget: download failed: the connection to {host} timed out",
       6,
       90},
      {"only the first 488 KiB, ever",
       kMB,
       [](httpd::TestServer& s) {
         s.setFaults("/f.bin", httpd::Faults{.ignoreRange = true, .dropAfterBytes = 488 << 10});
       },
       {},
       4,
       "zebget: download failed: a response from {host} ended before all of its data had arrived",
       12,
       60},
      {"every request refused with 500",
       kMB,
       [](httpd::TestServer& s) { s.setFaults("/f.bin", httpd::Faults{.status = 500}); },
       {},
       8,
       "zebget: download failed: 500 Internal Server Error from {host}",
       6,
       60},
      {"a proxy that wants credentials",
       kMB,
       [](httpd::TestServer& s) { s.setFaults("/f.bin", httpd::Faults{.status = 407}); },
       {"--proxy", "{base}"},
       8,
       "zebget: download failed: the proxy {base} asks for credentials (give them as --proxy "
       "user:password@host)",
       6,
       60},
      {"a length other than --length",
       kMB,
       [](httpd::TestServer&) {},
       {"--length", "999"},
       1,
       "zebget: download failed: the file at {host} has another length than --length 999",
       6,
       60},
      {"a redirect to a host that refuses",
       kMB,
       [](httpd::TestServer& s) {
         s.setFaults("/f.bin", httpd::Faults{.redirectTo = "http://127.0.0.1:9/f.bin"});
       },
       {},
       4,
       "zebget: download failed: a redirect from {host} could not be followed (its target refused "
       "the connection or could not be reached, or is not http or https)",
       6,
       60},
      {"a head and 1 MiB, then silence, on every answer",
       10 * kMiB,
       [](httpd::TestServer& s) {
         s.setFaults("/f.bin", httpd::Faults{.stallMs = 600000, .stallAfterBytes = 1 << 20});
       },
       {},
       0,
       "",
       30,
       200},
  };
  std::vector<std::future<Result>> running;
  for (const Case& c : cases) running.push_back(std::async(std::launch::async, runCase, c));
  for (size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.name);
    const Result r = running[k].get();
    EXPECT_FALSE(r.child.timedOut);
    EXPECT_EQ(r.child.exitCode, c.exitCode) << r.child.err;
    if (c.exitCode == 0) {
      EXPECT_TRUE(r.exact);
    } else {
      EXPECT_EQ(lastLine(r.child.err), r.line) << r.child.err;
    }
    EXPECT_LE(r.requests, c.maxRequests);
    EXPECT_LT(r.seconds, c.maxSeconds);
  }
}

TEST(CliBounded, OutOfDescriptorsIsALocalFailureNeverTheServers) {
  // zebget in a child process whose descriptor limit is low: at some limit
  // its job runs out of descriptors (a socket, an event, the thread), and
  // every such run says so with the local-file status, never as a refused
  // connection or a URL's scheme.  Higher limits get the file.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers' own checks open descriptors (UBSan tests memory through
  // a pipe): out of them, they report faults that are not there.
  GTEST_SKIP() << "not under a sanitizer";
#endif
  httpd::TestServer server;
  server.addFile("/f.bin", kMB, 9);
  TempDir dir;
  int local = 0;
  for (const int limit : {16, 18, 20, 21, 22, 23, 24, 26, 32}) {
    SCOPED_TRACE("ulimit -n " + std::to_string(limit));
    ChildOptions options;
    options.cwd = dir.path();
    const std::string command = "ulimit -n " + std::to_string(limit) + " && exec " +
                                std::string(ZEBGET_PATH) + " --retry 1 --force -o f.bin " +
                                server.url("/f.bin");
    const ChildResult r = runChild("/bin/sh", {"-c", command}, options);
    if (r.exitCode == 0) continue;
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_NE(r.err.find("Too many open files"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("connection refused"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("scheme"), std::string::npos) << r.err;
    ++local;
  }
  EXPECT_GT(local, 0);
}

}  // namespace
}  // namespace zebnet::cli_test
