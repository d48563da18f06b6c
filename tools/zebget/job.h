// One download through the public interface: the parameter block is built from
// UTF-8 text, the job is started with HttpDownloadExW and then polled from the main
// thread, which is also the thread that cancels it when a signal arrives.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "option_values.h"
#include "progress_bar.h"
#include "signals.h"
#include "zebnet.h"

namespace zebnet::zebget {

struct JobOutcome;

// What putting a finished file in place did besides naming it `output`.
struct FinishReport {
  std::string savedAs;             // the name given when it is not the output (-J)
  std::vector<std::string> notes;  // lines for the user
};

struct JobRequest {
  std::string output;             // UTF-8 path of the target file
  std::vector<std::string> urls;  // mirrors of one file, prepared (see url.h)
  // The URLs with the credentials of -u or a .netrc, as the library gets them;
  // empty: `urls`. Never shown: they hold passwords.
  std::vector<std::string> libraryUrls;
  uint32_t connections = 5;
  bool resume = false;
  std::string tag;
  std::optional<std::array<uint8_t, 16>> md5;
  std::optional<Checksum> checksum;  // SHA-2 (MD5 goes as md5 above)
  uint64_t length = 0;
  std::vector<std::string> headers;  // "Name: value"
  std::optional<std::string> userAgent;
  uint32_t retry = 0;  // 0: the library's default
  bool tailSharing = true;
  bool earlyMirrors = true;
  uint64_t rateLimit = 0;         // bytes per second; 0: none
  uint32_t connectTimeoutMs = 0;  // 0: the library's default
  uint32_t receiveTimeoutMs = 0;  // 0: the library's default
  bool insecure = false;          // no TLS certificate checks
  bool locationTrusted = false;   // the headers also go to the hosts redirects lead to
  bool validators = true;         // ZN_FLAG_VALIDATORS
  bool timestamps = true;         // the saved file takes the server's Last-Modified
  bool serverName = false;        // -J without -o: the server's name for the saved file
  bool xattr = false;             // the URL in user.xdg.origin.url
  std::string proxy;              // --proxy, named in error lines; empty: none given
  // -o -: no file; the library hands the bytes in order to standard output,
  // fetching at most `window` bytes ahead of what it has taken.
  bool toStdout = false;
  uint64_t window = 0;
  uint32_t maxTimeMs = 0;  // --max-time of the whole download; 0: none
  // When set, the job is cancelled at this moment (max_time.h).
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // Stop the job at its first answer: a look at the server's length only
  // (existing_file.h), whose file is removed afterwards.
  bool stopAtFirstAnswer = false;
  // Non-empty: the library writes this file, which whileHeld puts in
  // `output`'s place (part_file.h); empty: it writes `output` itself.
  std::string partPath;
  // Run on success, while the library still holds the file; "" or the error
  // line for a file that could not be put in place.
  // The job's response facts come along (the server's name, its date);
  // `report` gets the name the file was given when that is not `output`,
  // and the notes for the user.
  std::function<std::string(const ZnJobFacts& facts, FinishReport& report)> whileHeld;
  // Run once the library has taken the job on; a line (not "") stops the job
  // at once and is its failure: the library did not open the file meant.
  std::function<std::string()> whenStarted;
  // Run after the last try, before the outcome is reported.
  std::function<void(const JobOutcome&)> whenEnded;
};

// A server event the library reported through the callback (codes 5 to 9).
struct ServerEvent {
  uint32_t code = 0;
  std::string host;
};

struct PeerAddress {
  uint32_t error = 0;   // 0 when the address below was read
  std::string address;  // "127.0.0.1", empty when unknown
  uint16_t port = 0;
};

// The response facts of a job, as zebget keeps them.
struct ResponseFacts {
  bool answered = false;
  std::string finalUrl;
  std::string fileName;  // as the server gave it: not a safe name
  std::string contentType;
  std::string validator;
  int64_t lastModified = 0;                        // Unix seconds; 0: none
  std::vector<std::optional<int64_t>> retryAfter;  // per URL, seconds asked for
};

// The facts of the library's struct for a job of `urls` mirrors.
[[nodiscard]] ResponseFacts factsFrom(const ZnJobFacts& facts, size_t urls);

struct JobOutcome {
  bool started = false;  // the library took the job on
  int32_t error = 0;
  std::string message;  // the library's final message, converted to UTF-8
  uint64_t contentLength = 0;
  uint64_t receivedLength = 0;
  uint64_t resumedLength = 0;
  std::optional<std::array<uint8_t, 16>> md5;  // digest of the finished file
  std::vector<PeerAddress> peers;              // one per URL, in order
  std::vector<ServerEvent> events;
  int signal = 0;               // the signal that made zebget cancel the job, or 0
  bool maxTimeReached = false;  // zebget cancelled the job at --max-time
  double seconds = 0;
  // What whileHeld reported after the library's success, or what whenStarted
  // stopped the job for.
  std::string finishError;
  // -o -: the errno of a failed write to standard output (EPIPE: the reader
  // closed it), 0 when every write went through; and the bytes written.
  int outputError = 0;
  uint64_t deliveredLength = 0;
  // What the servers said (HttpGetJobFacts), and the name the file was
  // saved under when it is not the request's output (-J).
  ResponseFacts facts;
  FinishReport finish;
};

// What the run shows while it goes on.
struct JobView {
  std::function<void(const ProgressSample&)> progress;  // a few times a second
  std::function<void(const std::string&)> note;         // one line of news
  std::function<void(const std::string&)> event;        // a server event (codes 5 to 9)
};

// The block's flags word and the ZnOptions block the job's start passes for
// the request.  jobFlags carries the flags the options switch; the start
// also sets kStartFlags, which every job of zebget asks for.
[[nodiscard]] uint32_t jobFlags(const JobRequest& request);
inline constexpr uint32_t kStartFlags = ZN_FLAG_QUICK_START | ZN_FLAG_SHARE_TLS_SESSIONS |
                                        ZN_FLAG_KEEP_SESSIONS | ZN_FLAG_KEEP_CONNECTIONS;
// The flags of what the request's headers and answers are: the -H headers to
// the URLs' own hosts only (unless --location-trusted), and a note for a body
// in a Content-Encoding that was not asked for (no Accept-Encoding among the
// -H headers). Part of the block's flags word with jobFlags.
[[nodiscard]] uint32_t headerFlags(const JobRequest& request);
// The flags of what the servers' answers say: ZN_FLAG_VALIDATORS unless
// --no-validators. Part of the block's flags word with jobFlags.
[[nodiscard]] uint32_t answerFlags(const JobRequest& request);
[[nodiscard]] ZnOptions jobOptions(const JobRequest& request);

// Runs the job to its end (success, failure or cancellation by a signal).
[[nodiscard]] JobOutcome runJob(const JobRequest& request, SignalCatcher& signals,
                                const JobView& view);

// "no range information from HOST" and so on, for a server event.
[[nodiscard]] std::string describeEvent(const ServerEvent& event);

}  // namespace zebnet::zebget
