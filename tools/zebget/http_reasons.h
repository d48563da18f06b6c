// The standard reason phrases of HTTP statuses, so an error line can say
// "404 Not Found" whatever the server wrote after the number (the library keeps
// only the number).
#pragma once

#include <cstdint>
#include <string_view>

namespace zebnet::zebget {

// "Not Found" for 404 and so on (the registered statuses from 100 to 599);
// "" for a number without a standard phrase.
[[nodiscard]] std::string_view httpReasonPhrase(uint32_t status);

}  // namespace zebnet::zebget
