// Parsing the URL group: up to ten URLs separated by ';' into the job's
// targets (the run's mirrors, in the host's order).  Any bad URL fails the whole start.
#include <string>

#include "job/download_object.h"
#include "net/target.h"

namespace zebnet {

namespace {

constexpr size_t kMaxObjectName = 2048;

}  // namespace

bool DownloadObject::parseUrlGroup(const char* text, engine::JobSpec& spec) {
  spec.targets.clear();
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

    const int position = static_cast<int>(parsed + 1);
    net::TargetResult parsedUrl = net::parseTarget(piece);
    if (parsedUrl.error != 0) {
      status.fail(static_cast<int32_t>(parsedUrl.error), diag::Msg::kCrackUrlFailed, position);
      return false;
    }
    const net::Target& target = parsedUrl.target;
    if (!target.openable()) {
      status.fail(ZN_ERR_THREAD_OR_SCHEME, diag::Msg::kBadScheme, position);
      return false;
    }
    if (target.path.size() + target.extra.size() > kMaxObjectName) {
      status.fail(ZN_ERR_URL_TOO_LONG, diag::Msg::kUrlTooLong, position);
      return false;
    }
    spec.targets.push_back(std::move(parsedUrl.target));
    ++parsed;
    if (cut == std::string::npos) break;
  }
  if (parsed == 0) {
    status.fail(ZN_ERR_NO_LEGAL_SERVER, diag::Msg::kNoLegalServer);
    return false;
  }
  return true;
}

}  // namespace zebnet
