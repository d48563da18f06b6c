#include "platform/last_error.h"

namespace zebnet::platform {
namespace {

// Each thread keeps its own code, so a failure on the worker never shows up
// in what a host thread reads after its own call.
thread_local uint32_t tlsLastError = 0;

}  // namespace

uint32_t GetLastError() noexcept { return tlsLastError; }

void SetLastError(uint32_t code) noexcept { tlsLastError = code; }

}  // namespace zebnet::platform
