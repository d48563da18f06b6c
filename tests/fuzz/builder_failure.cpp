// A fuzz target has no test to fail: a failed step of its run's build
// (support/run_builder.h) ends the process, as its own checks do.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/run_builder.h"

namespace zebnet::testing {

void builderFailure(const std::string& what) {
  std::fprintf(stderr, "RunBuilder: %s\n", what.c_str());
  std::abort();
}

}  // namespace zebnet::testing
