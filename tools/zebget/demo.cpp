/*
 * Runs a complete download against servers started in this process. runDemo starts one server per
 * rate, collects their URLs in a copy of the options, and hands a request for a file in a
 * temporary folder to runAndReport, whose status it returns. The servers must outlive the
 * download, and the folder is cleaned up before the closing lines are printed.
 */
#include "demo.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "httpd/content.h"
#include "httpd/test_server.h"
#include "progress_bar.h"
#include "run.h"

namespace zebnet::zebget {
namespace {

// Seed and size together determine the content, so the servers and the expected MD5 must use the
// same pair.
constexpr uint32_t kDemoSeed = 20240;
constexpr const char* kDemoPath = "/zebnet-demo.bin";
// Per-connection limits of the three mirrors, in MiB/s: different enough that the
// summary shows which mirror carried what, fast enough to end in a few seconds.
constexpr uint64_t kMirrorRates[] = {40, 20, 10};

// Only progress remarks go through here; the demo's own errors are written directly and so appear
// even with --quiet.
void say(const Options& options, const std::string& line) {
  if (options.quiet) return;
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// A temporary folder that is removed with whatever the demo left in it.
class TempFolder {
 public:
  TempFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zebget-demo-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so it needs a writable, null-terminated copy. On
    // failure path_ stays empty, which the caller must check.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) != nullptr) path_ = buffer.data();
  }
  ~TempFolder() {
    if (path_.empty()) return;
    for (const auto& file : files_) ::unlink(file.c_str());
    ::rmdir(path_.c_str());
  }
  // A copy would clean up the same folder a second time.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  [[nodiscard]] const std::string& path() const { return path_; }
  // Records the path before handing it out, so that the destructor can unlink the file ahead of
  // rmdir.
  [[nodiscard]] std::string file(const std::string& name) {
    files_.push_back(path_ + "/" + name);
    return files_.back();
  }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

}  // namespace

int runDemo(const Options& options, SignalCatcher& signals) {
  if (options.demoImplicit) say(options, "zebget: no URL given; running the demo (see --help)");
  std::vector<std::unique_ptr<httpd::TestServer>> mirrors;
  Options demo = options;
  demo.urls.clear();
  try {
    for (const uint64_t rate : kMirrorRates) {
      auto server = std::make_unique<httpd::TestServer>();
      server->addFile(kDemoPath, kDemoFileSize, kDemoSeed);
      // Converts MiB/s to bytes/s: 40 << 20 is 41943040.
      server->setDefaultRateLimit(rate << 20);
      demo.urls.push_back(server->url(kDemoPath));
      // The vector owns the servers until runDemo returns; if a later one throws, those already
      // started are still destroyed.
      mirrors.push_back(std::move(server));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zebget: the demo could not start its local server: %s\n", e.what());
    return 1;
  }
  int status = 1;
  std::string made;
  {
    // The inner block ends this object's life before the line that reports the removal.
    TempFolder folder;
    if (folder.path().empty()) {
      std::fprintf(stderr, "zebget: the demo could not create a temporary folder\n");
      return 1;
    }
    made = folder.path();
    // Short lines: a demo is read in narrow terminals and pasted into issues.
    say(options, "demo: 3 local mirrors on 127.0.0.1 serve a generated " +
                     formatBytes(kDemoFileSize) + " file,");
    say(options, "demo: limited per connection to 40, 20 and 10 MiB/s");
    say(options, "demo: downloading it with " + std::to_string(demo.connections) +
                     " connections and MD5 verification into");
    say(options, "demo:   " + made);
    JobRequest request = requestFrom(demo, folder.file("zebnet-demo.bin"));
    request.md5 = httpd::md5Of(kDemoSeed, kDemoFileSize);
    status = runAndReport(request, demo, signals, /*serverTable=*/true);
  }
  say(options, "demo: removed " + made);
  if (status == 0) say(options, "demo: done. Next: zebget -o FILE URL [MIRROR...]");
  return status;
}

}  // namespace zebnet::zebget
