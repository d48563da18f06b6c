// Reading a host's options block at the start: the size rules and the
// checks of the values, before the job creates anything.
#pragma once

#include <optional>

#include "engine/run_options.h"
#include "zebnet.h"

namespace zebnet {

// The longest time-out a host may ask for (one day).
inline constexpr uint32_t kMaxTimeoutMs = 86400000;

// The options of a block, or nothing when the block is refused (the start
// then fails with ZN_ERR_INVALID_PARAM).  Only a version-96 block carries
// options: for smaller versions the pointer lies past the host's block and
// is never read.  A null pointer is no options.  Fields past the host's
// `size` read as 0; a block longer than ours is accepted only when every
// byte past ours is 0, so an option we do not know is never dropped
// silently; a field the host's size covers only in part reads as 0 too.  A
// sink with the block's resume flag, or a window without a sink, is refused.
[[nodiscard]] std::optional<engine::RunOptions> readStartOptions(const DownParamEx& block) noexcept;

}  // namespace zebnet
