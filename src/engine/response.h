// Small pieces the response handler and its first-response checks share.
#pragma once

#include <cstdint>

#include "engine/run.h"

namespace zebnet::engine {

// Counts a failure against the server; at the retry limit it is taken out of use.
void countFailure(ServerEntry& server, uint32_t retryLimit) noexcept;

// Raises a server notification (5 to 9) with the server's host name and
// keeps the host's answer.
void notifyServer(engine::Run& o, uint32_t code, const ServerEntry& server);

}  // namespace zebnet::engine
