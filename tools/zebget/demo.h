// `zebget --demo`: a self-contained first run. Three local mirrors of one generated
// file, each limited per connection so the mirror choice is visible, are downloaded
// with the normal code path into a temporary folder, which is removed afterwards.
#pragma once

#include "options.h"
#include "signals.h"

namespace zebnet::zebget {

inline constexpr uint64_t kDemoFileSize = uint64_t{128} << 20;

// Runs the demo and returns the exit status (0 when the file arrived verified).
[[nodiscard]] int runDemo(const Options& options, SignalCatcher& signals);

}  // namespace zebnet::zebget
