// What happens to a planned download before its job: an existing FILE is
// skipped or refused (existing_file.h), FILE.part is made ready
// (part_file.h). A download that ends there prints its lines and, with
// --json, its object, as one that ran a job does.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "batch.h"
#include "options.h"
#include "signals.h"

namespace zebnet::zebget {

// How one planned download ended, for the summary and the exit status.
enum class Disposition { kNotStarted, kSaved, kComplete, kSkipped, kFailed };

struct Ending {
  Disposition how = Disposition::kNotStarted;
  int code = 0;  // the download's exit status
};

// The ending of a download whose job ended with exit status `code`.
[[nodiscard]] Ending endingOf(int code);

using Say = std::function<void(const std::string&)>;

// Returns the ending when the download ends before its job; `say` prints a
// line, `json` an object. `request`, the job's copy of d.request, gets the
// held NAME.part (part_file.h) when the job is to run.
[[nodiscard]] std::optional<Ending> beforeJob(const PlannedDownload& d, JobRequest& request,
                                              const Options& options, SignalCatcher& signals,
                                              const Say& say, const Say& json);

}  // namespace zebnet::zebget
