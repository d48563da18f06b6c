// The segment plan: how a multi-connection run cuts the file into byte
// ranges, and how a connection that ran past the end of its range is settled.
//
// The plan is coarse on purpose: every segment but the last is a whole
// multiple of kSegmentUnit bytes, and a tail shorter than one unit is merged
// into its neighbour, so a small file gets fewer segments than connections.
// Boundaries are soft: a request asks for everything from its segment's
// position to the end of the file and the data handling lets `pos` run past
// `end`.  DownloadObject::finishSegment decides afterwards whether such a
// stream swallows the segments it covered, takes over the next one or stops.
// Boundaries (start, end) never move within a plan; only pos and owner do.
//
// The operations are DownloadObject::planSegments and
// DownloadObject::finishSegment (engine/segment_plan.cpp); this header holds
// the pure arithmetic they share with their tests.
#pragma once

#include <cstdint>

namespace zebnet::engine {

// Size of every segment but the last in a plan of `count` segments over
// `length` bytes: length / count rounded up to a whole unit (64-bit).
[[nodiscard]] constexpr uint64_t plannedSegmentSize(uint64_t length, uint32_t count,
                                                    uint64_t unit) noexcept {
  const uint64_t per = length / count;
  return (per + unit - 1) / unit * unit;
}

// Bytes that `tickBytes` must give back when the range [from, to) is found to
// have been counted already (to >= from); the result is <= 0.
[[nodiscard]] constexpr int64_t countedTwice(uint64_t from, uint64_t to) noexcept {
  return -static_cast<int64_t>(to - from);
}

}  // namespace zebnet::engine
