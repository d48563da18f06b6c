// A failed step of a test run's build fails the test that asked for it.
#include <gtest/gtest.h>

#include <string>

#include "support/run_builder.h"

namespace zebnet::testing {

void builderFailure(const std::string& what) { ADD_FAILURE() << "RunBuilder: " << what; }

}  // namespace zebnet::testing
