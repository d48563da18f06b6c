// English explanations of the error codes a zebnet job ends with. The library's
// own texts are Chinese; these let a user act on a failure without reading them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zebnet::zebget {

// Explains `code`: 0, one of the library's negative codes, a network client code
// (12002 and up) or a system error number. Never empty.
[[nodiscard]] std::string explainError(int32_t code);

// A short symbolic name for JSON output ("ZN_ERR_MD5_MISMATCH", "ETIMEDOUT" ...),
// or "" when the code has none.
[[nodiscard]] std::string errorName(int32_t code);

// The same for a job's final code read with the library's message: the code
// 122 that the library's URL parser gives for a URL part too long for its
// buffer is told apart from the system's 122 (disk quota exceeded).
[[nodiscard]] std::string explainError(int32_t code, std::string_view libraryMessage);
[[nodiscard]] std::string errorName(int32_t code, std::string_view libraryMessage);

}  // namespace zebnet::zebget
