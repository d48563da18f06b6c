/*
 * Turns one parsed request, an optional file and a set of faults into a ResponsePlan, and later
 * produces that plan's body bytes on demand. planResponse lets chooseDraft pick the status,
 * headers and body source, then writes the head in wire order and works out whether the connection
 * must close. File bodies are never built whole: the plan carries a seed and offset, from which
 * fillBody computes the slice asked for. No state is kept between calls.
 */
#include "httpd/response.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <string_view>

#include "httpd/content.h"

namespace zebnet::httpd {
namespace {

// The answer before framing is applied. With generated set, the body is file bytes from bodyOffset
// and textBody stays empty; otherwise bodyLength must equal the size of textBody.
struct Draft {
  int status = 200;
  HeaderList headers;  // the server's own, before Content-Length and Connection
  std::string contentType = "text/plain";
  std::string textBody;
  bool generated = false;
  uint64_t bodyOffset = 0;
  uint64_t bodyLength = 0;
};

Draft textDraft(int status) {
  Draft draft;
  draft.status = status;
  draft.textBody = std::to_string(status) + " " + reasonPhrase(status) + "\n";
  draft.bodyLength = draft.textBody.size();
  return draft;
}

// HTTP ends these answers at the blank line, so a client would take body bytes sent after it for
// the start of the next response.
bool statusHasNoBody(int status) { return status < 200 || status == 204 || status == 304; }

bool namesContentLength(const std::string& name) {
  static constexpr std::string_view kName = "content-length";
  // Comparing sizes first keeps the index below within kName.
  if (name.size() != kName.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(name[i])) != kName[i]) return false;
  }
  return true;
}

void addAcceptRanges(Draft& draft, const Faults& faults) {
  if (faults.omitAcceptRanges) return;
  draft.headers.emplace_back("Accept-Ranges",
                             faults.acceptRangesValue.empty() ? "bytes" : faults.acceptRangesValue);
}

// Declared ahead because fileDraft calls it before its definition.
Draft rangeDraft(const ParsedRequest& request, const FileSpec& file, const Faults& faults);

std::string httpDate(int64_t unixSeconds) {
  const auto when = static_cast<time_t>(unixSeconds);
  tm parts{};
  // gmtime_r fills the local struct, where gmtime would use a shared buffer that another thread
  // could overwrite.
  gmtime_r(&when, &parts);
  char text[64];
  const size_t n = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return std::string(text, n);
}

// The version's names: an ETag and a date an hour apart per seed.
std::string etagOf(const FileSpec& file) {
  // The quotes are part of the value: seed 7 and size 1000 give "v7-1000".
  return "\"v" + std::to_string(file.seed) + "-" + std::to_string(file.size) + "\"";
}
std::string lastModifiedOf(const FileSpec& file) {
  constexpr int64_t kBase = 1767225600;  // 2026-01-01
  // The modulo keeps dates within about 11.4 years of the base, so seeds 100000 apart share one.
  // Seed 2 gives 02:00 on the base day.
  return httpDate(kBase + static_cast<int64_t>(file.seed % 100000) * 3600);
}

void addVersionHeaders(Draft& draft, const FileSpec& file, const Faults& faults) {
  const Faults::Versions& v = faults.versions;
  if (v.etag || v.weakEtag)
    draft.headers.emplace_back("ETag", (v.weakEtag ? "W/" : "") + etagOf(file));
  if (v.lastModified) draft.headers.emplace_back("Last-Modified", lastModifiedOf(file));
  if (!faults.contentDisposition.empty()) {
    draft.headers.emplace_back("Content-Disposition", faults.contentDisposition);
  }
}

// An If-Range that names another version than the one served: HTTP sends the
// whole file instead of the range.
bool ifRangeFails(const ParsedRequest& request, const FileSpec& file, const Faults& faults) {
  if (!faults.versions.honourIfRange) return false;
  const std::string asked = findHeader(request.headers, "If-Range");
  if (asked.empty()) return false;
  // If-Range needs a strong match in HTTP, so a weak ETag fails even when the client echoes it
  // exactly. With neither version header enabled, any If-Range value fails and the whole file is
  // sent.
  const bool etagMatches =
      (faults.versions.etag && !faults.versions.weakEtag) && asked == etagOf(file);
  const bool dateMatches = faults.versions.lastModified && asked == lastModifiedOf(file);
  return !etagMatches && !dateMatches;
}

Draft fileDraft(const ParsedRequest& request, const FileSpec& file, const Faults& faults) {
  Draft draft = rangeDraft(request, file, faults);
  // A 416 draft is not generated, so the version headers go only with file bytes.
  if (draft.generated) addVersionHeaders(draft, file, faults);
  return draft;
}

Draft rangeDraft(const ParsedRequest& request, const FileSpec& file, const Faults& faults) {
  const bool useRange =
      request.hasRange && !faults.ignoreRange && !ifRangeFails(request, file, faults);
  // On an empty file every range ends here, since even start 0 is not below size 0. That also
  // keeps file.size - 1 below from wrapping.
  if (useRange && request.range.start >= file.size) {
    Draft draft = textDraft(416);
    if (!faults.omitContentRange) {
      draft.headers.emplace_back("Content-Range", "bytes */" + std::to_string(file.size));
    }
    addAcceptRanges(draft, faults);
    return draft;
  }
  Draft draft;
  draft.contentType = "application/octet-stream";
  draft.generated = true;
  if (useRange) {
    // The last byte is inclusive and capped at the file's end: bytes=900-5000 of 1000 gives last
    // 999 and length 100. The unsigned subtraction relies on an end that is not below the start.
    const uint64_t last =
        request.range.end < 0
            ? file.size - 1
            : std::min<uint64_t>(static_cast<uint64_t>(request.range.end), file.size - 1);
    draft.status = 206;
    draft.bodyLength = last - request.range.start + 1;
    // serveFromZeroAsRange: the same number of bytes from the file's start.
    draft.bodyOffset = faults.serveFromZeroAsRange ? 0 : request.range.start;
    // Taken from bodyOffset so the label matches the bytes really sent: with serveFromZeroAsRange,
    // bytes=900- of 1000 is labelled 0-99/1000.
    const uint64_t first = draft.bodyOffset;
    if (!faults.omitContentRange) {
      draft.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                      std::to_string(first + draft.bodyLength - 1) +
                                                      "/" + std::to_string(file.size));
    }
  } else {
    draft.bodyLength = file.size;
  }
  addAcceptRanges(draft, faults);
  return draft;
}

std::string base64(std::string_view text) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Three bytes become four 6-bit symbols. Missing bytes count as zero bits and their symbols
  // become '=', so "ab" gives "YWI=".
  for (size_t i = 0; i < text.size(); i += 3) {
    uint32_t chunk = static_cast<uint32_t>(static_cast<unsigned char>(text[i])) << 16;
    if (i + 1 < text.size())
      chunk |= static_cast<uint32_t>(static_cast<unsigned char>(text[i + 1])) << 8;
    if (i + 2 < text.size()) chunk |= static_cast<unsigned char>(text[i + 2]);
    out += kAlphabet[(chunk >> 18) & 63];
    out += kAlphabet[(chunk >> 12) & 63];
    out += i + 1 < text.size() ? kAlphabet[(chunk >> 6) & 63] : '=';
    out += i + 2 < text.size() ? kAlphabet[chunk & 63] : '=';
  }
  return out;
}

// The order of the tests is the priority: method, credentials, redirect, forced status, then the
// file. A redirect or forced status therefore also works on a path that has no file.
Draft chooseDraft(const ParsedRequest& request, const std::optional<FileSpec>& file,
                  const Faults& faults) {
  if (request.method != "GET" && request.method != "HEAD") {
    Draft draft = textDraft(405);
    draft.headers.emplace_back("Allow", "GET, HEAD");
    return draft;
  }
  if (!faults.requireBasicAuth.empty() &&
      findHeader(request.headers, "Authorization") != "Basic " + base64(faults.requireBasicAuth)) {
    Draft draft = textDraft(401);
    draft.headers.emplace_back("WWW-Authenticate", "Basic realm=\"t\"");
    return draft;
  }
  if (!faults.redirectTo.empty()) {
    // A status of 307 is kept, while 503 together with redirectTo becomes 302.
    Draft draft = textDraft(faults.status / 100 == 3 ? faults.status : 302);
    draft.headers.emplace_back("Location", faults.redirectTo);
    return draft;
  }
  if (faults.status != 0) {
    Draft draft = textDraft(faults.status);
    if (faults.status == 401) draft.headers.emplace_back("WWW-Authenticate", "Basic realm=\"t\"");
    if (faults.status == 416 && file && !faults.omitContentRange) {
      draft.headers.emplace_back("Content-Range", "bytes */" + std::to_string(file->size));
    }
    return draft;
  }
  if (!file) return textDraft(404);
  return fileDraft(request, *file, faults);
}

}  // namespace

std::string formatHttpDate(int64_t unixSeconds) { return httpDate(unixSeconds); }
std::string versionEtag(const FileSpec& file) { return etagOf(file); }
std::string versionLastModified(const FileSpec& file) { return lastModifiedOf(file); }

const char* reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 416:
      return "Range Not Satisfiable";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "Status";
  }
}

ResponsePlan planResponse(const ParsedRequest& request, const std::optional<FileSpec>& file,
                          const Faults& faults) {
  ResponsePlan plan;
  // Returns before any other choice, so method, credentials and the remaining faults have no
  // effect on a raw response; its status and bodyLength stay 0.
  if (!faults.rawResponse.empty()) {
    plan.head = faults.rawResponse;
    plan.closeAfter = true;
    return plan;
  }
  Draft draft = chooseDraft(request, file, faults);
  const bool isHead = request.method == "HEAD";
  const bool noBody = statusHasNoBody(draft.status);
  // announceClose writes the Connection header, while closeAfter ends the connection. Most framing
  // faults below set only closeAfter, so the client is not told beforehand.
  bool announceClose = !request.keepAlive || request.unframedBody;
  plan.closeAfter = announceClose;

  std::string& head = plan.head;
  head = "HTTP/1.1 " + std::to_string(draft.status) + " " + reasonPhrase(draft.status) + "\r\n";
  head += "Server: zebnet-httpd\r\n";
  if (!noBody) head += "Content-Type: " + draft.contentType + "\r\n";
  for (const auto& [name, value] : draft.headers) head += name + ": " + value + "\r\n";
  if (!noBody) {
    // At most one framing fault applies, chunked first. HEAD gets the same framing header but no
    // body, so broken framing alone does not cost it the connection.
    if (faults.chunked) {
      head += "Transfer-Encoding: chunked\r\n";
      plan.chunked = !isHead;
      plan.lastChunk = !faults.omitLastChunk;
      if (faults.omitLastChunk && !isHead) plan.closeAfter = true;
    } else if (!faults.contentLengthValue.empty()) {
      head += "Content-Length: " + faults.contentLengthValue + "\r\n";
      if (!isHead) plan.closeAfter = true;
    } else if (faults.omitContentLength) {
      // The body runs to the end of the connection.
      if (!isHead) announceClose = plan.closeAfter = true;
    } else {
      // Signed arithmetic lets a negative delta shrink the length, stopping at 0: 10 bytes with
      // delta -20 announce 0. With delta 5 they announce 15, and the close ends the client's wait
      // for the rest.
      const int64_t announced =
          std::max<int64_t>(0, static_cast<int64_t>(draft.bodyLength) + faults.contentLengthDelta);
      head += "Content-Length: " + std::to_string(announced) + "\r\n";
      if (faults.contentLengthDelta != 0 && !isHead) plan.closeAfter = true;
    }
  }
  // HTTP/1.1 connections persist by default, so only HTTP/1.0 needs keep-alive spelled out.
  if (announceClose) {
    head += "Connection: close\r\n";
  } else if (request.http10) {
    head += "Connection: keep-alive\r\n";
  }
  if (!faults.retryAfter.empty()) {
    head += "Date: " + httpDate(static_cast<int64_t>(::time(nullptr))) + "\r\n";
    head += "Retry-After: " + faults.retryAfter + "\r\n";
  }
  for (const auto& [name, value] : faults.extraHeaders) {
    head += name + ": " + value + "\r\n";
    if (namesContentLength(name) && !isHead) plan.closeAfter = true;
  }
  head += "\r\n";

  plan.status = draft.status;
  // Leaves bodyLength at 0 so that nothing follows the head, even where the head announced the
  // length a GET would get.
  if (isHead || noBody) return plan;
  plan.textBody = std::move(draft.textBody);
  plan.generated = draft.generated;
  plan.seed = file ? file->seed : 0;
  plan.bodyOffset = draft.bodyOffset;
  plan.bodyLength = draft.bodyLength;
  // A limit equal to the length cuts nothing: for 100 bytes, 100 keeps the connection and 99
  // closes it. Only the closing is decided here; the plan does not carry the cut point.
  if (faults.dropAfterBytes >= 0 &&
      static_cast<uint64_t>(faults.dropAfterBytes) < plan.bodyLength) {
    plan.closeAfter = true;
  }
  // Bytes after the announced body break the framing: nothing may follow.
  if (faults.excessBodyBytes > 0 && plan.bodyLength > 0) plan.closeAfter = true;
  return plan;
}

// Builds a stand-alone GET so the method test passes and the forced status is reached. The status
// must not be 0, which would fall through to 404.
ResponsePlan planRejection(int status) {
  ParsedRequest request;
  request.method = "GET";
  request.keepAlive = false;
  Faults faults;
  faults.status = status;
  return planResponse(request, std::nullopt, faults);
}

// Position counts from the start of the body, not of the file: with bodyOffset 900, position 50
// reads file byte 950. The caller must keep position + n within bodyLength, as memcpy checks no
// bounds.
void fillBody(const ResponsePlan& plan, uint64_t position, uint8_t* out, size_t n) {
  if (plan.generated) {
    fillContent(plan.seed, plan.bodyOffset + position, out, n);
  } else {
    std::memcpy(out, plan.textBody.data() + position, n);
  }
}

}  // namespace zebnet::httpd
