// Changing a run's start value in a test, a field at a time:
//   editSpec(obj.run)->options.rateLimit = 100;
// The edit works on a copy that the run takes back at the end of the full
// expression; the run's own state is left as it is (Run::setSpec).
#pragma once

#include <utility>

#include "engine/run.h"
#include "support/spec_edit.h"

namespace zebnet::testing {

class SpecEdit {
 public:
  explicit SpecEdit(engine::Run& run) : run_(run), spec_(run.spec()) {}
  SpecEdit(const SpecEdit&) = delete;
  SpecEdit& operator=(const SpecEdit&) = delete;
  ~SpecEdit() { run_.setSpec(std::move(spec_)); }
  engine::JobSpec* operator->() noexcept { return &spec_; }
  engine::JobSpec& operator*() noexcept { return spec_; }

 private:
  engine::Run& run_;
  engine::JobSpec spec_;
};

[[nodiscard]] inline SpecEdit editSpec(engine::Run& run) { return SpecEdit(run); }

}  // namespace zebnet::testing
