#include "net/tls_close.h"

#include <openssl/ssl.h>

namespace zebnet::net::curl {
namespace {

using Flag = std::shared_ptr<std::atomic<bool>>;

void freeFlag(void* /*parent*/, void* pointer, CRYPTO_EX_DATA* /*data*/, int /*index*/,
              long /*arg*/, void* /*argp*/) {
  delete static_cast<Flag*>(pointer);
}

// The context's slot for its flag, taken once per process.
int flagIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, freeFlag);
  return index;
}

Flag* flagOf(const SSL_CTX* context) {
  if (context == nullptr || flagIndex() < 0) return nullptr;
  return static_cast<Flag*>(SSL_CTX_get_ex_data(context, flagIndex()));
}

void onInfo(const SSL* ssl, int where, int ret) {
  // An alert read from the peer (not one sent): ret holds its level and
  // description.
  const bool alertRead = (where & SSL_CB_ALERT) != 0 && (where & SSL_CB_READ) != 0;
  if (!alertRead || (ret & 0xFF) != SSL_AD_CLOSE_NOTIFY) return;
  if (Flag* flag = flagOf(SSL_get_SSL_CTX(ssl))) (*flag)->store(true);
}

}  // namespace

CURLcode onSslContext(CURL* /*easy*/, void* sslContext, void* /*user*/) {
  auto* context = static_cast<SSL_CTX*>(sslContext);
  if (flagIndex() < 0) return CURLE_OUT_OF_MEMORY;
  auto* flag = new (std::nothrow) Flag(std::make_shared<std::atomic<bool>>(false));
  if (flag == nullptr || SSL_CTX_set_ex_data(context, flagIndex(), flag) != 1) {
    delete flag;
    return CURLE_OUT_OF_MEMORY;
  }
  SSL_CTX_set_info_callback(context, onInfo);
  return CURLE_OK;
}

CloseNotifyFlag closeNotifyFlagOf(CURL* easy) {
  curl_tlssessioninfo* info = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || info == nullptr ||
      info->backend != CURLSSLBACKEND_OPENSSL || info->internals == nullptr) {
    return nullptr;
  }
  const SSL* ssl = static_cast<const SSL*>(info->internals);
  const Flag* flag = flagOf(SSL_get_SSL_CTX(ssl));
  return flag != nullptr ? CloseNotifyFlag(*flag) : nullptr;
}

}  // namespace zebnet::net::curl
