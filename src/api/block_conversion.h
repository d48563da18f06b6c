// Turning the simple and the wide parameter blocks into the one extended
// block that the job start reads.
#pragma once

#include "job/download_object.h"
#include "zebnet.h"

namespace zebnet::api {

// The 80-byte extended block for a simple block: same fields, the tag
// pointing into the host's block, defaults for everything the simple block
// lacks.
void convertDownParam(const DownParam& in, DownParamEx& out) noexcept;

// Converts a wide block (strings UTF-16 -> GBK) and starts the job with it.
// Short strings are converted on the stack; beyond a fixed budget the heap
// is used, so a huge host string cannot overflow the stack.  A path with a
// character GBK cannot hold fails the start as a file that cannot be created.
[[nodiscard]] int32_t startWide(DownloadObject& object, const DownParamExW& in,
                                StatusCallback callback) noexcept;

// The conversion itself: builds the extended block on the stack and hands it
// to start(context, block, pathUnrepresentable) while the converted strings
// live; returns what start returns (0 when the conversion throws).
using StartFn = int32_t (*)(void* context, const DownParamEx* block, bool pathUnrepresentable);
[[nodiscard]] int32_t convertWide(const DownParamExW& in, StartFn start, void* context) noexcept;

}  // namespace zebnet::api
