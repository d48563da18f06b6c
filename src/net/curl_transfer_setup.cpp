#include "net/curl_transfer_setup.h"

#include <string_view>
#include <vector>

#include "net/curl_io_thread.h"
#include "net/curl_raii.h"
#include "net/curl_session.h"
#include "net/curl_transfer.h"
#include "net/tls_close.h"

namespace zebnet::net::curl {
namespace {

// Read buffer per transfer: fewer, larger reads than libcurl's 16 KiB.
constexpr long kReceiveBufferBytes = 64 * 1024;
constexpr long kMaxRedirects = 10;

// Sets options one after the other and keeps the first failure.
class Options {
 public:
  explicit Options(CURL* easy) noexcept : easy_(easy) {}
  template <typename T>
  Options& set(CURLoption option, T value) noexcept {
    if (result_ == CURLE_OK) result_ = curl_easy_setopt(easy_, option, value);
    return *this;
  }
  Options& fail(CURLcode code) noexcept {
    if (result_ == CURLE_OK) result_ = code;
    return *this;
  }
  [[nodiscard]] CURLcode result() const noexcept { return result_; }
  [[nodiscard]] CURL* easy() const noexcept { return easy_; }

 private:
  CURL* easy_;
  CURLcode result_ = CURLE_OK;
};

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  return static_cast<Transfer*>(user)->headerData(data, size * count);
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  return static_cast<Transfer*>(user)->bodyData(data, size * count);
}

int onRequestGoingOut(void* user, char* /*remoteIp*/, char* /*localIp*/, int /*remotePort*/,
                      int /*localPort*/) {
  static_cast<Transfer*>(user)->requestGoingOut();
  return CURL_PREREQFUNC_OK;
}

curl_socket_t onOpenSocket(void* user, curlsocktype /*purpose*/, curl_sockaddr* address) {
  return static_cast<IoThread*>(user)->openSocket(*address);
}

int onCloseSocket(void* user, curl_socket_t socket) {
  return static_cast<IoThread*>(user)->closeSocket(socket);
}

// The request's header lines in the order they go out after Host: the
// accepted types, the agent, the no-cache pair, then the request's own lines
// (its range, then the host's).  Passing Accept and User-Agent as lines of
// our own keeps libcurl from adding its defaults, so each appears once.
// Lines that go to the target's own origin only are a second list, which the
// transfer joins to the first for each request that goes there.
bool buildHeaderList(Transfer& transfer, const CoreSettings& settings) {
  SlistPtr list;
  std::vector<std::string> lines;
  lines.emplace_back("Accept: */*");
  if (!settings.agent.empty()) lines.push_back("User-Agent: " + settings.agent);
  lines.emplace_back("Pragma: no-cache");
  lines.emplace_back("Cache-Control: no-cache");
  const std::vector<std::string>& own = transfer.lines();
  const size_t shared = own.size() - transfer.ownHostLines();
  for (size_t i = 0; i < shared; ++i) lines.push_back(own[i]);
  for (const std::string& line : lines) {
    if (!appendLine(list, line.c_str())) return false;
  }
  if (shared == own.size()) {
    transfer.keepHeaderList(std::move(list));
    return true;
  }
  SlistPtr ownHost;
  for (size_t i = shared; i < own.size(); ++i) {
    if (!appendLine(ownHost, own[i].c_str())) return false;
  }
  transfer.keepHeaderLists(std::move(list), std::move(ownHost));
  return true;
}

void setTls(Options& options, const CoreSettings& settings) {
  // Checks go off only on the host's explicit word; the encryption stays.
  const bool verify = !settings.tlsVerifyOff;
  options.set(CURLOPT_SSL_VERIFYPEER, verify ? 1L : 0L)
      .set(CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);
  // How a TLS connection ended is watched (net/tls_close.h).  A libcurl
  // built on another TLS library cannot take the callback; its bodies end
  // as libcurl says.
  if (curl_easy_setopt(options.easy(), CURLOPT_SSL_CTX_FUNCTION, onSslContext) != CURLE_OK) {
    // Nothing to watch with: not a failure of the request.
  }
  if (!settings.caFile.empty()) options.set(CURLOPT_CAINFO, settings.caFile.c_str());
  if (!settings.caDir.empty()) options.set(CURLOPT_CAPATH, settings.caDir.c_str());
}

}  // namespace

std::string requestUrl(const Target& target) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = target.secure() ? "https://" : "http://";
  const bool ipv6 = target.host.find(':') != std::string::npos && target.host.front() != '[';
  url += ipv6 ? "[" + target.host + "]" : target.host;
  url += ':';
  const uint16_t port = target.port != 0 ? target.port : (target.secure() ? 443 : 80);
  url += std::to_string(port);
  const std::string object = target.objectName();
  if (object.empty() || object.front() != '/') url += '/';
  for (const char c : object) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) {
      url += '%';
      url += kHex[byte >> 4];
      url += kHex[byte & 0xF];
    } else {
      url += c;
    }
  }
  return url;
}

CURLcode configureTransfer(Transfer& transfer) {
  CURL* easy = transfer.easy();
  const CoreSettings& settings = transfer.session().settings();
  const Target& target = transfer.target();
  const std::string url = requestUrl(target);

  Options options(easy);
  if (!buildHeaderList(transfer, settings)) options.fail(CURLE_OUT_OF_MEMORY);
  options.set(CURLOPT_URL, url.c_str())
      .set(CURLOPT_PRIVATE, static_cast<void*>(&transfer))
      .set(CURLOPT_NOSIGNAL, 1L)
      .set(CURLOPT_HTTPGET, 1L)
      .set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1))
      .set(CURLOPT_PROTOCOLS_STR, "http,https")
      .set(CURLOPT_HTTPHEADER, transfer.headerList())
      // The object name goes out as given: no dot-segment squashing.
      .set(CURLOPT_PATH_AS_IS, 1L)
      // Bytes are stored as the server sends them: no content decoding.
      .set(CURLOPT_HTTP_CONTENT_DECODING, 0L)
      // Redirects between http and https only, never with credentials to
      // another host.
      .set(CURLOPT_FOLLOWLOCATION, 1L)
      .set(CURLOPT_MAXREDIRS, kMaxRedirects)
      .set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https")
      .set(CURLOPT_UNRESTRICTED_AUTH, 0L)
      // A proxy tunnel's own answer is not the response.  Proxies themselves
      // are libcurl's: http_proxy, https_proxy and no_proxy from the
      // environment.
      .set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L)
      .set(CURLOPT_BUFFERSIZE, kReceiveBufferBytes)
      .set(CURLOPT_HEADERFUNCTION, onHeader)
      .set(CURLOPT_HEADERDATA, static_cast<void*>(&transfer))
      .set(CURLOPT_WRITEFUNCTION, onBody)
      .set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer))
      .set(CURLOPT_PREREQFUNCTION, onRequestGoingOut)
      .set(CURLOPT_PREREQDATA, static_cast<void*>(&transfer))
      .set(CURLOPT_OPENSOCKETFUNCTION, onOpenSocket)
      .set(CURLOPT_OPENSOCKETDATA, static_cast<void*>(&transfer.io()))
      .set(CURLOPT_CLOSESOCKETFUNCTION, onCloseSocket)
      .set(CURLOPT_CLOSESOCKETDATA, static_cast<void*>(&transfer.io()));
  if (settings.connectTimeoutMs != 0) {
    options.set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connectTimeoutMs));
  }
  if (!target.user.empty()) {
    options.set(CURLOPT_USERNAME, target.user.c_str())
        .set(CURLOPT_PASSWORD, target.password.c_str())
        .set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST));
  }
  if (transfer.freshConnection) options.set(CURLOPT_FRESH_CONNECT, 1L);
  setTls(options, settings);
  return options.result();
}

}  // namespace zebnet::net::curl
