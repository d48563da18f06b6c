// English explanations of the error codes a zebnet job ends with. The library's
// own texts are Chinese; these let a user act on a failure without reading them.
#pragma once

#include <cstdint>
#include <string>

namespace zebnet::zebget {

// Explains `code`: 0, one of the library's negative codes, a network client code
// (12002 and up) or a system error number. Never empty.
[[nodiscard]] std::string explainError(int32_t code);

// A short symbolic name for JSON output ("ZN_ERR_MD5_MISMATCH", "ETIMEDOUT" ...),
// or "" when the code has none.
[[nodiscard]] std::string errorName(int32_t code);

}  // namespace zebnet::zebget
