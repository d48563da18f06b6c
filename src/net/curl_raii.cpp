#include "net/curl_raii.h"

namespace zebnet::net::curl {

bool ensureGlobalInit() noexcept {
  // A function-local static is initialised once under the compiler's own
  // lock, so concurrent first users wait for the one curl_global_init.
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

bool appendLine(SlistPtr& list, const char* line) noexcept {
  curl_slist* grown = curl_slist_append(list.get(), line);
  if (grown == nullptr) return false;
  // curl_slist_append returns the head, which only changes for an empty list.
  static_cast<void>(list.release());
  list.reset(grown);
  return true;
}

}  // namespace zebnet::net::curl
