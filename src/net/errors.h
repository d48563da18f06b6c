// The client's error numbers: the values the messages show and the engine
// tests by number.  Every failure on the client seam is one of these (or a
// system errno value where the system answered), handed back as a value.
#pragma once

#include <cstdint>

namespace zebnet::net {

inline constexpr uint32_t kOk = 0;
inline constexpr uint32_t kErrorInvalidHandle = 6;  // the request is closed
inline constexpr uint32_t kErrorOutOfMemory = 8;
inline constexpr uint32_t kErrorInvalidParameter = 87;     // a connection limit of 0
inline constexpr uint32_t kErrorInsufficientBuffer = 122;  // a URL part too long for its field
inline constexpr uint32_t kErrorCancelled = 1223;          // the credentials dialog's answer
inline constexpr uint32_t kWsaeFault = 10014;              // a peer address that is not IPv4
inline constexpr uint32_t kErrorTimeout = 12002;
inline constexpr uint32_t kErrorInternal = 12004;  // libcurl refused an option or a handle
inline constexpr uint32_t kErrorInvalidUrl = 12005;
inline constexpr uint32_t kErrorUnrecognizedScheme = 12006;
inline constexpr uint32_t kErrorNameNotResolved = 12007;
inline constexpr uint32_t kErrorIncorrectHandleState = 12019;  // a call out of turn
inline constexpr uint32_t kErrorCannotConnect = 12029;
inline constexpr uint32_t kErrorConnectionAborted = 12030;
inline constexpr uint32_t kErrorConnectionReset = 12031;
inline constexpr uint32_t kErrorCertDateInvalid = 12037;  // expired or not yet valid
inline constexpr uint32_t kErrorCertNameInvalid = 12038;  // issued for another name
inline constexpr uint32_t kErrorInvalidCa = 12045;
inline constexpr uint32_t kErrorInvalidServerResponse = 12152;
inline constexpr uint32_t kErrorRedirectFailed = 12156;
inline constexpr uint32_t kErrorSecureChannel = 12157;

}  // namespace zebnet::net
