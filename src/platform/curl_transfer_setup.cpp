#include "platform/curl_transfer_setup.h"

#include <string_view>

#include "platform/curl_io_thread.h"
#include "platform/curl_raii.h"
#include "platform/curl_request.h"
#include "platform/curl_session.h"

namespace zebnet::platform::curl {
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

 private:
  CURL* easy_;
  CURLcode result_ = CURLE_OK;
};

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  return static_cast<Request*>(user)->headerData(data, size * count);
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  return static_cast<Request*>(user)->bodyData(data, size * count);
}

int onRequestGoingOut(void* user, char* /*remoteIp*/, char* /*localIp*/, int /*remotePort*/,
                      int /*localPort*/) {
  static_cast<Request*>(user)->requestGoingOut();
  return CURL_PREREQFUNC_OK;
}

// The request's header lines in the order they go out after Host: the
// accepted types, the agent, the no-cache pair, then the caller's lines.
// Passing Accept and User-Agent as lines of our own keeps libcurl from adding
// its defaults, so each appears once.
bool buildHeaderList(const Request& request, const SessionSettings& settings, SlistPtr& list) {
  const RequestParams& params = request.params();
  std::vector<std::string> lines;
  lines.push_back("Accept: " + params.accept);
  if (!settings.agent.empty()) lines.push_back("User-Agent: " + settings.agent);
  if ((params.flags & (kFlagPragmaNoCache | kFlagReload)) != 0) {
    lines.emplace_back("Pragma: no-cache");
    lines.emplace_back("Cache-Control: no-cache");
  }
  if (!params.referrer.empty()) lines.push_back("Referer: " + params.referrer);
  for (std::string& line : request.headerLines()) lines.push_back(std::move(line));
  for (const std::string& line : lines) {
    if (!appendLine(list, line.c_str())) return false;
  }
  return true;
}

void setProxy(Options& options, const SessionSettings& settings) {
  // The preconfigured access type leaves proxies to libcurl, which reads
  // http_proxy, https_proxy and no_proxy from the environment.
  if (settings.accessType == kOpenTypeDirect) {
    options.set(CURLOPT_PROXY, "");
  } else if (settings.accessType == kOpenTypeProxy) {
    options.set(CURLOPT_PROXY, settings.proxy.c_str());
    if (!settings.bypass.empty()) options.set(CURLOPT_NOPROXY, settings.bypass.c_str());
  }
}

void setTls(Options& options, const SessionSettings& settings) {
  options.set(CURLOPT_SSL_VERIFYPEER, 1L).set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings.caFile.empty()) options.set(CURLOPT_CAINFO, settings.caFile.c_str());
  if (!settings.caDir.empty()) options.set(CURLOPT_CAPATH, settings.caDir.c_str());
}

curl_socket_t onOpenSocket(void* user, curlsocktype /*purpose*/, curl_sockaddr* address) {
  return static_cast<IoThread*>(user)->openSocket(*address);
}

int onCloseSocket(void* user, curl_socket_t socket) {
  return static_cast<IoThread*>(user)->closeSocket(socket);
}

}  // namespace

std::string requestUrl(const RequestParams& params) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const Target& target = params.target;
  std::string url = target.secure ? "https://" : "http://";
  const bool ipv6 = target.host.find(':') != std::string::npos && target.host.front() != '[';
  url += ipv6 ? "[" + target.host + "]" : target.host;
  url += ':';
  url += std::to_string(target.port);
  if (params.objectName.empty() || params.objectName.front() != '/') url += '/';
  for (const char c : params.objectName) {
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

CURLcode configureTransfer(Request& request) {
  CURL* easy = request.easy();
  const Session& session = request.session();
  const SessionSettings& settings = session.settings();
  const RequestParams& params = request.params();
  const std::string url = requestUrl(params);

  Options options(easy);
  SlistPtr headers;
  if (!buildHeaderList(request, settings, headers)) options.fail(CURLE_OUT_OF_MEMORY);
  options.set(CURLOPT_URL, url.c_str())
      .set(CURLOPT_PRIVATE, static_cast<void*>(&request))
      .set(CURLOPT_NOSIGNAL, 1L)
      .set(CURLOPT_HTTPGET, 1L)
      .set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1))
      .set(CURLOPT_PROTOCOLS_STR, "http,https")
      .set(CURLOPT_HTTPHEADER, headers.get())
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
      // A proxy tunnel's own answer is not the response.
      .set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L)
      .set(CURLOPT_BUFFERSIZE, kReceiveBufferBytes)
      .set(CURLOPT_HEADERFUNCTION, onHeader)
      .set(CURLOPT_HEADERDATA, static_cast<void*>(&request))
      .set(CURLOPT_WRITEFUNCTION, onBody)
      .set(CURLOPT_WRITEDATA, static_cast<void*>(&request))
      .set(CURLOPT_PREREQFUNCTION, onRequestGoingOut)
      .set(CURLOPT_PREREQDATA, static_cast<void*>(&request))
      .set(CURLOPT_OPENSOCKETFUNCTION, onOpenSocket)
      .set(CURLOPT_OPENSOCKETDATA, static_cast<void*>(&request.io()))
      .set(CURLOPT_CLOSESOCKETFUNCTION, onCloseSocket)
      .set(CURLOPT_CLOSESOCKETDATA, static_cast<void*>(&request.io()));
  if (const uint32_t ms = session.connectTimeoutMs(); ms != 0) {
    options.set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ms));
  }
  if (!params.target.user.empty()) {
    options.set(CURLOPT_USERNAME, params.target.user.c_str())
        .set(CURLOPT_PASSWORD, params.target.password.c_str())
        .set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST));
  }
  setProxy(options, settings);
  setTls(options, settings);
  request.keepHeaderList(std::move(headers));
  return options.result();
}

}  // namespace zebnet::platform::curl
