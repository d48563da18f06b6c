// Parsing the URL group: up to ten URLs separated by ';' into ServerEntry
// records.  Any bad URL fails the whole start.
#include <cstring>
#include <string>

#include "job/download_object.h"
#include "platform/last_error.h"
#include "platform/url.h"

namespace zebnet {

namespace {

constexpr size_t kMaxObjectName = 2048;

[[nodiscard]] bool crackInto(const char* piece, ServerEntry& server) {
  platform::UrlComponents parts;
  parts.userName = server.userName;
  parts.userNameLength = sizeof server.userName;
  parts.password = server.password;
  parts.passwordLength = sizeof server.password;
  parts.hostName = server.hostName;
  parts.hostNameLength = sizeof server.hostName;
  parts.urlPath = server.urlPath;
  parts.urlPathLength = sizeof server.urlPath;
  parts.extraInfo = server.extraInfo;
  parts.extraInfoLength = sizeof server.extraInfo;
  if (!platform::InternetCrackUrlA(piece, static_cast<uint32_t>(std::strlen(piece)), &parts)) {
    return false;
  }
  server.scheme = parts.scheme;
  server.port = parts.port;
  return true;
}

}  // namespace

bool DownloadObject::parseUrlGroup(const char* text) {
  for (uint32_t i = 0; i < kMaxServers; ++i) {
    servers[i].clear();
    servers[i].minSpeed = kNoMeasurement;
    servers[i].index = i;
  }
  serverCount = 0;
  std::string rest(text);  // the host's string is not changed
  size_t from = 0;
  uint32_t parsed = 0;
  while (parsed < kMaxServers && from <= rest.size()) {
    const size_t cut = rest.find(';', from);
    std::string piece =
        rest.substr(from, cut == std::string::npos ? std::string::npos : cut - from);
    from = cut == std::string::npos ? rest.size() + 1 : cut + 1;
    const size_t first = piece.find_first_not_of(" \t");
    if (first == std::string::npos) break;  // an empty piece ends the group
    piece.erase(0, first);

    ServerEntry& server = servers[parsed];
    const int position = static_cast<int>(parsed + 1);
    if (!crackInto(piece.c_str(), server)) {
      status.fail(static_cast<int32_t>(platform::GetLastError()), diag::Msg::kCrackUrlFailed,
                  position);
      return false;
    }
    if (server.scheme != platform::kSchemeHttp && server.scheme != platform::kSchemeHttps) {
      status.fail(ZN_ERR_THREAD_OR_SCHEME, diag::Msg::kBadScheme, position);
      return false;
    }
    if (std::strlen(server.urlPath) + std::strlen(server.extraInfo) > kMaxObjectName) {
      status.fail(ZN_ERR_URL_TOO_LONG, diag::Msg::kUrlTooLong, position);
      return false;
    }
    ++parsed;
    if (cut == std::string::npos) break;
  }
  if (parsed == 0) {
    status.fail(ZN_ERR_NO_LEGAL_SERVER, diag::Msg::kNoLegalServer);
    return false;
  }
  serverCount = parsed;
  return true;
}

}  // namespace zebnet
