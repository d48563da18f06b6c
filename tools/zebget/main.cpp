// zebget: a command-line downloader on the public zebnet interface.
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "batch.h"
#include "demo.h"
#include "options.h"
#include "secret_args.h"
#include "signals.h"
#include "target.h"

namespace {

int usageError(const std::string& why) {
  std::fprintf(stderr, "zebget: %s\nTry 'zebget --help' for more information.\n", why.c_str());
  return 2;
}

// The library reads its trust store from SSL_CERT_FILE; relative paths are made
// absolute so the setting does not depend on the working folder.
void useCaCertificate(const std::string& file) {
  char* absolute = ::realpath(file.c_str(), nullptr);
  ::setenv("SSL_CERT_FILE", absolute != nullptr ? absolute : file.c_str(), 1);
  std::free(absolute);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zebnet::zebget;
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const ParseResult parsed = parseArguments(args);
  if (!parsed.ok()) return usageError(parsed.error);
  const Options& options = parsed.options;
  blankSecretArguments(std::span<char*>(argv + 1, static_cast<size_t>(argc - 1)), options);
  if (options.help) {
    std::fputs(helpText().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("zebget %s (zebnet %s)\n", ZEBGET_VERSION, ZEBGET_VERSION);
    return 0;
  }
  // Before any thread exists, so that every later thread inherits the blocked mask.
  SignalCatcher signals;
  if (options.demo) return runDemo(options, signals);

  if (std::string why = checkStoredText(options); !why.empty()) return usageError(why);
  const RunPlan plan = planRun(options);
  if (!plan.error.empty()) return usageError(plan.error);
  if (!options.quiet) {
    for (const auto& warning : plan.warnings) std::fprintf(stderr, "%s\n", warning.c_str());
  }
  if (!options.caCertificate.empty()) useCaCertificate(options.caCertificate);
  if (!options.proxy.empty()) useProxy(options.proxy);
  return runPlan(plan, options, signals);
}
