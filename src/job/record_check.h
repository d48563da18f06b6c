// HttpCheckResumeRecord: what a file holds for resume, asked without a job.
// The file is looked at read-only (platform::readFileTail) and judged by the
// same rule a job's start applies (resume::readRecord).
#pragma once

#include <cstdint>

#include "zebnet.h"

namespace zebnet {

// Fills *facts as the header describes and returns 1; 0, touching nothing,
// for a null path or struct or a size below 8.
[[nodiscard]] uint32_t checkResumeRecord(const char* filePath, const char* tag,
                                         ZnRecordFacts* facts) noexcept;

}  // namespace zebnet
