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
// is used, so a huge host string cannot overflow the stack.  The path also
// goes to the start as its exact UTF-8 name, under which the file is
// created; a path that is not valid UTF-16 fails the start as a file that
// cannot be created.
[[nodiscard]] int32_t startWide(DownloadObject& object, const DownParamExW& in,
                                StatusCallback callback) noexcept;

// The conversion itself: builds the extended block on the stack and hands it
// to start(context, block, widePath) while the converted strings live
// (widePath->utf8 is null for a path that is not valid UTF-16); returns what
// start returns (0 when the conversion throws).
using StartFn = int32_t (*)(void* context, const DownParamEx* block, const WidePath* widePath);
[[nodiscard]] int32_t convertWide(const DownParamExW& in, StartFn start, void* context) noexcept;

}  // namespace zebnet::api
