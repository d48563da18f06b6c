// zebget: a command-line downloader on the public zebnet interface.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "batch.h"
#include "demo.h"
#include "exit_codes.h"
#include "json_output.h"
#include "options.h"
#include "password_prompt.h"
#include "secret_args.h"
#include "signals.h"
#include "target.h"
#include "text.h"

namespace {

// --json anywhere before "--", even when the command line fails to parse.
bool asksForJson(const std::vector<std::string_view>& args) {
  for (const std::string_view arg : args) {
    if (arg == "--") return false;
    if (arg == "--json") return true;
  }
  return false;
}

int usageError(const std::string& why, bool json) {
  std::fprintf(stderr, "zebget: %s\nTry 'zebget --help' for more information.\n", why.c_str());
  if (json) {
    zebnet::zebget::BriefOutcome brief;
    brief.result = "failed";
    brief.exitCode = 2;
    brief.errorKind = "usage";
    brief.lines.push_back(why);
    zebnet::zebget::printJson(zebnet::zebget::briefJson(nullptr, brief));
  }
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
  const bool json = asksForJson(args);
  if (!parsed.ok()) return usageError(parsed.error, json);
  Options options = parsed.options;
  blankSecretArguments(std::span<char*>(argv + 1, static_cast<size_t>(argc - 1)), parsed.options);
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
  const GbkModuleHold gbk;
  if (options.demo) return runDemo(options, signals);

  if (options.verbose) {
    for (const auto& note : options.notes) std::fprintf(stderr, "%s\n", note.c_str());
  }
  if (std::string why = checkStoredText(options); !why.empty()) return usageError(why, json);
  if (options.askPassword) {
    const PasswordAnswer answer = askPassword(*options.user);
    if (answer.interrupted) return kExitSignalBase + SIGINT;
    if (!answer.password) return usageError(answer.error, json);
    *options.user += ":" + *answer.password;
  }
  const RunPlan plan = planRun(options);
  if (!plan.error.empty()) return usageError(plan.error, json);
  if (!options.quiet) {
    for (const auto& warning : plan.warnings) std::fprintf(stderr, "%s\n", warning.c_str());
  }
  if (!options.caCertificate.empty()) useCaCertificate(options.caCertificate);
  if (!options.proxy.empty()) useProxy(options.proxy);
  return runPlan(plan, options, signals);
}
