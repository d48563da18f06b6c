/*
 * Translates a job's numeric error code into a sentence for people and a symbolic name for JSON.
 * Both forms look in the library's table first, then in the network client's, and only then treat
 * a small positive number as a system error. The overloads that also take the library's message
 * first single out one ambiguous code, then fall back to the plain lookup.
 */
#include "errors.h"

#include <cstring>

#include "zebnet.h"

namespace zebnet::zebget {
namespace {

// One table row; name and text point to string literals, so they stay valid for the whole run.
struct Explanation {
  int32_t code;
  const char* name;
  const char* text;
};

// The library's own codes; the numbers are frozen by the interface.
constexpr Explanation kLibraryCodes[] = {
    {ZN_OK, "ZN_OK", "the download completed"},
    {ZN_ERR_THREAD_OR_SCHEME, "ZN_ERR_THREAD_OR_SCHEME",
     "a URL uses a scheme other than http or https, or the worker thread could not be created"},
    {ZN_ERR_URL_TOO_LONG, "ZN_ERR_URL_TOO_LONG",
     "a URL's path and query are longer than 2048 characters"},
    {ZN_ERR_NO_LEGAL_SERVER, "ZN_ERR_NO_LEGAL_SERVER", "no usable URL was given"},
    {ZN_ERR_NO_VALID_SERVER, "ZN_ERR_NO_VALID_SERVER",
     "no server is left to ask: every mirror failed or refused (see the per-server figures "
     "with -v)"},
    {ZN_ERR_CANCELLED, "ZN_ERR_CANCELLED", "the download was stopped by the user"},
    {ZN_ERR_HTTP_STATUS, "ZN_ERR_HTTP_STATUS",
     "a server answered with an HTTP status other than 200 or 206"},
    {ZN_ERR_LENGTH, "ZN_ERR_LENGTH",
     "a server sent no length or a wrong length for the file (try -n 1, or --length)"},
    {ZN_ERR_NO_RANDOM_ACCESS, "ZN_ERR_NO_RANDOM_ACCESS",
     "a server does not support byte ranges, so the file cannot be fetched in parts or resumed"},
    {ZN_ERR_READ_STATE, "ZN_ERR_READ_STATE", "the library met an invalid internal read state"},
    {ZN_ERR_TOO_SLOW, "ZN_ERR_TOO_SLOW",
     "the transfer was given up because its average rate stayed below 256 bytes/s "
     "(or a quarter of the rate limit)"},
    {ZN_ERR_TOO_MUCH_DATA, "ZN_ERR_TOO_MUCH_DATA",
     "a server sent more data than the file can hold (a wrong --length, or a changed file)"},
    {ZN_ERR_MD5_READ, "ZN_ERR_MD5_READ", "the finished file could not be read to check its MD5"},
    {ZN_ERR_STALLED, "ZN_ERR_STALLED", "no data arrived for more than 300 seconds"},
    {ZN_ERR_MD5_MISMATCH, "ZN_ERR_MD5_MISMATCH",
     "the finished file's MD5 digest differs from the expected one; the file was removed"},
    {ZN_ERR_INVALID_PARAM, "ZN_ERR_INVALID_PARAM",
     "the library refused a parameter (block size or extra-header format)"},
    {ZN_ERR_NO_ERROR_SET, "ZN_ERR_NO_ERROR_SET", "the download failed without a recorded cause"},
    {ZN_ERR_SHORT_DATA, "ZN_ERR_SHORT_DATA",
     "a server closed a response before all of its data had arrived"},
};

// The network client's codes, as the library reports them.
constexpr Explanation kClientCodes[] = {
    {12002, "TIMEOUT", "the connection timed out"},
    {12005, "INVALID_URL", "the URL is invalid"},
    {12006, "UNRECOGNIZED_SCHEME", "the URL scheme is not recognised"},
    {12007, "NAME_NOT_RESOLVED", "the server name could not be resolved"},
    {12029, "CANNOT_CONNECT", "the server could not be reached (connection refused or no route)"},
    {12030, "CONNECTION_ABORTED", "the connection was aborted"},
    {12031, "CONNECTION_RESET", "the connection was reset by the server"},
    {12037, "SEC_CERT_DATE_INVALID", "the server's certificate has expired or is not yet valid"},
    {12038, "SEC_CERT_CN_INVALID", "the server's certificate is for another name"},
    {12045, "INVALID_CA", "the server's TLS certificate is not trusted (see --ca-certificate)"},
    {12152, "INVALID_SERVER_RESPONSE", "the server sent an invalid HTTP response"},
    {12156, "REDIRECT_FAILED", "a redirect could not be followed"},
    {12157, "SECURE_CHANNEL_ERROR", "the TLS connection could not be set up"},
    {1223, "CANCELLED_CREDENTIALS",
     "the server asked for credentials it was not given or did not take (see -u and --netrc)"},
};

// Returns a pointer into the static tables, or null when neither lists the code. The library's
// table is searched first and would win if a number were ever in both.
[[nodiscard]] const Explanation* find(int32_t code) {
  for (const auto& e : kLibraryCodes) {
    if (e.code == code) return &e;
  }
  for (const auto& e : kClientCodes) {
    if (e.code == code) return &e;
  }
  return nullptr;
}

// strerrorname_np exists from glibc 2.32 on; elsewhere this returns null and the caller reports no
// name. It also returns null for a number that is no known errno.
[[nodiscard]] const char* errnoName(int32_t code) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32))
  return strerrorname_np(code);
#else
  (void)code;
  return nullptr;
#endif
}

// 122 (the system's ERROR_INSUFFICIENT_BUFFER) together with the text of a
// failed URL parse: a part of a URL did not fit the library's buffer.
constexpr int32_t kInsufficientBuffer = 122;

// Both conditions are needed: 122 alone may be a real system error, as on Linux, where it is the
// exceeded disk quota. Only the parser's name in the message marks it as a URL problem.
[[nodiscard]] bool isUrlPartTooLong(int32_t code, std::string_view libraryMessage) {
  return code == kInsufficientBuffer &&
         libraryMessage.find("InternetCrackUrl") != std::string_view::npos;
}

}  // namespace

// With 122 and a message containing "InternetCrackUrl" the URL text is returned; with 122 and
// another message the plain overload gives the system's text.
std::string explainError(int32_t code, std::string_view libraryMessage) {
  if (isUrlPartTooLong(code, libraryMessage)) {
    return "a URL part is too long (user name or password over 127 bytes, host over 255, "
           "path or query over 2047)";
  }
  return explainError(code);
}

// Uses the same test as the two-argument explainError, so that name and sentence describe the same
// cause.
std::string errorName(int32_t code, std::string_view libraryMessage) {
  if (isUrlPartTooLong(code, libraryMessage)) return "URL_PART_TOO_LONG";
  return errorName(code);
}

std::string explainError(int32_t code) {
  // The tables must come before the range test below: 1223 lies under 4096 and would otherwise be
  // passed to strerror as if it were a system error number.
  if (const Explanation* e = find(code)) return e->text;
  // Also lies inside the system range, so it has to be tested before strerror gets to it.
  if (code == 14) return "memory could not be allocated";
  if (code > 0 && code < 4096) {
    // Other positive codes are system error numbers (file creation, writes ...).
    return std::string("system error: ") + std::strerror(code);
  }
  // Reached by unlisted negative codes and by unlisted ones from 4096 up: 12003, for example,
  // gives "unknown error code 12003". The result is therefore never empty.
  return "unknown error code " + std::to_string(code);
}

std::string errorName(int32_t code) {
  if (const Explanation* e = find(code)) return e->name;
  if (code > 0 && code < 4096) {
    // The null check is required, since building a std::string from a null pointer is undefined
    // behaviour. Without a name the function falls through to the empty string.
    if (const char* name = errnoName(code)) return name;
  }
  return {};
}

}  // namespace zebnet::zebget
