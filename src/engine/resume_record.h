// The segments as the resume record stores them.  The record's layout
// (resume/trailer.h) knows only plain entries; the engine converts its plan
// at the record's read and write (at most kMaxSegments entries).
#pragma once

#include <cstdint>

#include "engine/segment_plan.h"
#include "resume/trailer.h"

namespace zebnet::engine {

static_assert(kMaxSegments == resume::kMaxEntries, "a record holds every segment of a plan");

[[nodiscard]] constexpr resume::RecordEntry toRecordEntry(const Segment& segment) noexcept {
  return resume::RecordEntry{segment.start, segment.end, segment.pos, segment.owner};
}

// The reach is not stored: a segment read back has none yet.
[[nodiscard]] constexpr Segment fromRecordEntry(const resume::RecordEntry& entry) noexcept {
  return Segment{entry.start, entry.end, entry.pos, entry.owner};
}

// The first n segments (n <= kMaxSegments) as entries, into `out`.
inline void toRecordEntries(const Segment* segments, uint32_t n,
                            resume::RecordEntry* out) noexcept {
  for (uint32_t i = 0; i < n; ++i) out[i] = toRecordEntry(segments[i]);
}

}  // namespace zebnet::engine
