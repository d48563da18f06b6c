// The lines zebget prints when a download fails: what happened and where, in
// English, from the job's final code and the library's final message (its text
// names the mirror and the status; its run summary has one group per mirror).
// The internal codes stay out of these lines; -v and --json carry them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exit_codes.h"

namespace zebnet::zebget {

struct FailureContext {
  std::vector<std::string> urls;     // the mirrors, in the order given
  std::string file;                  // the target file as the user named it
  std::optional<std::string> proxy;  // the proxy the run went through, if any
  // Per mirror, in order: a user name and password went with its requests.
  std::vector<bool> credentialsSent{};
  uint64_t length = 0;  // --length N (0: not given)
};

// The kind of failure a job's final code stands for (kNone for 0). The message
// tells a failed file operation apart from other system errors and fills in the
// kind of "no server left" from the mirrors' groups.
[[nodiscard]] FailureKind classifyFailure(int32_t error, std::string_view libraryMessage);

// The lines to print, without the "zebget: " prefix: one line naming what
// happened and where ("download failed: 404 Not Found from example.org:8080"),
// or, when every one of several mirrors failed, a first line followed by one
// line per mirror. Empty for error 0.
[[nodiscard]] std::vector<std::string> failureLines(int32_t error, std::string_view libraryMessage,
                                                    const FailureContext& context);

// "404 Not Found"; "HTTP status 599" for a number without a standard phrase.
[[nodiscard]] std::string describeStatus(uint32_t status);

}  // namespace zebnet::zebget
