// The checks made on the first response of a request (status, length, random
// access) and the header text parsing they rely on.
#pragma once

#include <cstdint>

#include "job/download_object.h"

namespace zebnet::engine {

// Result of checkFirstResponse when the response is accepted and its data
// is to be read.
inline constexpr uint32_t kAccepted = 0xFFFFFFFFu;

// Decimal text as a signed 64-bit number: leading white space and a sign
// allowed, digits up to the first other character, 0 when there are none;
// values beyond the range saturate.
[[nodiscard]] int64_t parseInt64(const char* text) noexcept;

// A lower-cased Content-Range value of the form "bytes <first> - <last> /..."
// (white space around the numbers and the dash optional).  True when both
// numbers are read.
[[nodiscard]] bool parseContentRange(const char* text, int64_t* first, int64_t* last) noexcept;

// The total after the slash of such a value ("bytes 0-9/500" gives 500).
// False when there is none or it is "*".
[[nodiscard]] bool parseContentRangeTotal(const char* text, int64_t* total) noexcept;

// ASCII letters to lower case, in place.
void toLowerAscii(char* text) noexcept;

// Examines the first response on slot i: peer address, status, then length
// and random access as the run's organisation needs them.  Returns kAccepted
// (fixing contentLength on a fresh run's first response), or the handler's
// result with the slot closed and the failure recorded.
[[nodiscard]] uint32_t checkFirstResponse(DownloadObject& o, uint32_t i);

}  // namespace zebnet::engine
