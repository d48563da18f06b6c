// Owning wrappers for libcurl's handles, and the one-time library set-up that
// every user of libcurl in this library goes through first.
#pragma once

#include <curl/curl.h>

#include <memory>

namespace zebnet::net::curl {

struct EasyDeleter {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
  void operator()(CURLM* handle) const noexcept { curl_multi_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
struct StringDeleter {
  void operator()(char* text) const noexcept { curl_free(text); }
};

using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using MultiPtr = std::unique_ptr<CURLM, MultiDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;
using CurlString = std::unique_ptr<char, StringDeleter>;

// curl_global_init, exactly once per process, whichever thread comes first
// (curl_global_init itself is not safe to race).  False when it failed; the
// failure is remembered, so every later caller sees it too.
[[nodiscard]] bool ensureGlobalInit() noexcept;

// Appends a copy of line to list.  False when out of memory (list unchanged).
[[nodiscard]] bool appendLine(SlistPtr& list, const char* line) noexcept;

}  // namespace zebnet::net::curl
