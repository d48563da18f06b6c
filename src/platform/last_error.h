// The calling thread's last system error code, as the platform operations
// leave it on failure (errno values on Linux, the HTTP client's own numbers
// for network failures).  Callers read it right after the failing call.
#pragma once

#include <cstdint>

namespace zebnet::platform {

[[nodiscard]] uint32_t GetLastError() noexcept;
void SetLastError(uint32_t code) noexcept;

// Error numbers the engine tests by value.
inline constexpr uint32_t kErrorInvalidHandle = 6;         // ERROR_INVALID_HANDLE
inline constexpr uint32_t kErrorOutOfMemory = 8;           // ERROR_NOT_ENOUGH_MEMORY
inline constexpr uint32_t kErrorInsufficientBuffer = 122;  // ERROR_INSUFFICIENT_BUFFER
inline constexpr uint32_t kErrorIoPending = 997;           // ERROR_IO_PENDING
inline constexpr uint32_t kErrorCancelled = 1223;          // ERROR_CANCELLED
inline constexpr uint32_t kWsaeFault = 10014;              // WSAEFAULT
inline constexpr uint32_t kWsaeNotConn = 10057;            // WSAENOTCONN

}  // namespace zebnet::platform
