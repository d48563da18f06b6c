/*
 * zebnet: segmented HTTP/HTTPS download engine with a flat C interface.
 *
 * A host creates a download object, fills a parameter block and starts a job
 * with a progress callback.  A worker thread fetches the file over up to ten
 * parallel connections, fails over between mirrors, keeps a resume record in
 * the tail of an unfinished file and verifies the MD5 digest of the finished
 * one.  The host follows the job through the callback and the query
 * functions, and can cancel or wait for it.
 *
 * Narrow strings are zero-terminated GBK (code page 936); wide strings are
 * zero-terminated UTF-16 in char16_t.  The exported functions are declared
 * below in their ordinal order (1..23); that order is part of the interface.
 */
#ifndef ZEBNET_H
#define ZEBNET_H

#include <stddef.h>
#include <stdint.h>

#ifndef __cplusplus
#if defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#include <uchar.h>
#else
typedef uint_least16_t char16_t; /* UTF-16 code unit, as <uchar.h> defines it */
#endif
#endif

#if defined(_WIN32) || defined(__CYGWIN__)
#define ZN_CALL __cdecl
#define ZN_CALLBACK __stdcall
#else
/* On x86-64 and other Linux targets there is a single calling convention. */
#define ZN_CALL
#define ZN_CALLBACK
#endif

#if defined(ZEBNET_BUILDING_LIBRARY) && defined(__GNUC__)
#define ZN_EXPORT __attribute__((visibility("default")))
#else
#define ZN_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Handles and callback ------------------------------------------------ */

/* Opaque download object; one object runs one job at a time. */
typedef struct DownloadObject* DownloadHandle;

/*
 * Progress callback, called on the job's worker thread (and, for a start that
 * fails, on the thread that called the start function).  Return nonzero to let
 * the job go on, 0 to ask it to stop.  For codes 5 to 9, param is the address
 * of the zero-terminated GBK host name of the server concerned; otherwise 0.
 */
typedef int32_t(ZN_CALLBACK* StatusCallback)(uintptr_t userData, uint32_t code, uintptr_t param);

/* ---- Notification codes (the callback's `code`) ---------------------------- */
#define ZN_NOTIFY_STARTED 0        /* never raised: a run started, nothing arrived yet */
#define ZN_NOTIFY_CONNECTED 1      /* first good response */
#define ZN_NOTIFY_DATA 2           /* data received (once per worker pass) */
#define ZN_NOTIFY_ENDING 3         /* never raised: state 4 reported while the thread still runs */
#define ZN_NOTIFY_FINISHED 4       /* the job has ended */
#define ZN_NOTIFY_NO_RANGES 5      /* no range information from a server */
#define ZN_NOTIFY_NO_LENGTH 6      /* no length information from a server */
#define ZN_NOTIFY_BAD_LENGTH 7     /* a response does not run to the end of the file */
#define ZN_NOTIFY_REFUSED 8        /* a server refused, it is taken out of use */
#define ZN_NOTIFY_RESUME_RESTART 9 /* client error on resuming, starting over */
#define ZN_NOTIFY_ENCODED 10       /* a Content-Encoding (ZN_FLAG_REPORT_ENCODING); not a state */

/* ---- State values (HttpGetState*) ------------------------------------------ */
#define ZN_STATE_STARTED 0
#define ZN_STATE_CONNECTED 1
#define ZN_STATE_RECEIVING 2
#define ZN_STATE_ENDING 3
#define ZN_STATE_IDLE 4 /* nothing running; error code and message are handed out */
/* 5 to 9: the last notification was one of the server events above. */

/* ---- The library's own error codes (frozen numbers) ----------------------- */
/*
 * A job ends with ZN_OK only once its file's data is on the device: it is
 * flushed (fdatasync) after the last write, before the digest check reads the
 * file back and before notification 4.  A device that refuses the flush ends
 * the job with the system's code (EIO, ENOSPC) and the write-failure message.
 * A target that cannot be synchronised (a device such as /dev/null) counts as
 * flushed.
 */
#define ZN_OK 0
#define ZN_ERR_THREAD_OR_SCHEME (-1) /* worker thread not created / unsupported URL scheme */
#define ZN_ERR_URL_TOO_LONG (-2)     /* path and query over 2048 characters */
#define ZN_ERR_NO_LEGAL_SERVER (-3)  /* no usable URL in the group */
#define ZN_ERR_NO_VALID_SERVER (-4)  /* no server left to take a request */
#define ZN_ERR_CANCELLED (-5)        /* stopped by the host */
/* -6 is not used. */
#define ZN_ERR_HTTP_STATUS (-7)      /* a server answered with a status other than 200/206 */
#define ZN_ERR_LENGTH (-8)           /* missing or wrong length information */
#define ZN_ERR_NO_RANDOM_ACCESS (-9) /* server does not support ranges */
#define ZN_ERR_READ_STATE (-10)      /* invalid internal read state */
#define ZN_ERR_TOO_SLOW (-11)        /* average rate below 256 bytes/s (or rate limit / 4) */
#define ZN_ERR_TOO_MUCH_DATA (-12)   /* more data than the file can hold */
#define ZN_ERR_MD5_READ (-13)        /* finished file could not be read for the digest */
#define ZN_ERR_STALLED (-14)         /* no data for more than 300 s */
#define ZN_ERR_MD5_MISMATCH (-15)    /* digest differs from the expected one */
/* -16 is not used. */
#define ZN_ERR_INVALID_PARAM (-17) /* bad block size or extra-header format */
#define ZN_ERR_NO_ERROR_SET (-18)  /* failure without a recorded cause */
/* -19 is not used. */
#define ZN_ERR_SHORT_DATA (-20) /* a response ended before its segment */

/* ---- Parameter blocks ------------------------------------------------------ */

/*
 * DownParamEx.size is a version tag, not sizeof: the accepted versions are the
 * values below on every platform.  Version 64 reads nothing past `headers`;
 * 72 adds `retryLimit` and `ownerWindow`; 80 adds the reserved bytes (never
 * read); 88 also reads `flags` (ZN_FLAG_*); 96 also reads `options` (a
 * ZnOptions block, see below).  HttpDownloadExA refuses any other value with
 * ZN_ERR_INVALID_PARAM; HttpDownloadExW treats unknown values like 64.
 */
#define DOWNPARAMEX_SIZE_64 64
#define DOWNPARAMEX_SIZE_72 72
#define DOWNPARAMEX_SIZE_80 80
#define DOWNPARAMEX_SIZE_88 88
#define DOWNPARAMEX_SIZE_96 96

/*
 * Bits of DownParamEx.flags (sizes 88 and 96).
 * ZN_FLAG_TAIL_SHARING: once no planned segment is left, a connection that
 * finished its work takes over the far end of the segment whose connection
 * would finish last; a connection at least three times slower than the
 * fastest mirror (nine times, judged on its first half second, before the
 * usual judging) is moved there even above 16384 bytes/s when its segment
 * would otherwise end long after the rest of the job; and a request for a
 * segment before the end of the file asks for that segment's end only.
 * A job that takes a digest as the file arrives (an expected MD5 or a
 * ZnOptions digest) plans segments of growing length instead of equal ones,
 * a freed connection then takes the far half of the unfinished segment
 * nearest the start of the file (the tail of the last one, as above, only
 * while the download is measured slower than the hashing), and the job's
 * loop passes, and so raises ZN_NOTIFY_DATA, at least every 4 MiB received
 * on one connection: the digest's contiguous prefix grows early.
 */
#define ZN_FLAG_TAIL_SHARING 0x00000001u
/*
 * ZN_FLAG_EARLY_MIRRORS: early mirrors.  While the first answer of a run is
 * awaited (at the start, and again after a restart from byte 0), a mirror
 * that accepts the connection and stays silent no longer holds the job for
 * the whole receive time-out: after 3 s without a response head the next
 * mirror of the server order not asked yet in the job is asked for the same
 * bytes on a free connection, and again after each further 3 s while one is
 * left.  The first answer that passes the usual checks goes on as the job's
 * first connection; the other requests are closed, and each mirror that had
 * not answered is passed over at the next choice and counted one failure.
 * A mirror that refuses meanwhile is refused as any first answer is.
 * HttpGetConnectState counts the early requests while they are out.  Not
 * used while a job runs as a single stream.
 */
#define ZN_FLAG_EARLY_MIRRORS 0x00000002u
/*
 * ZN_FLAG_HEADERS_OWN_HOST: the block's extra header lines (`headers`) go
 * only to the host of the URL a request is made for.  A request that a
 * redirect leads to another host (another name, port or scheme than the
 * mirror's URL) goes without them; the lines every request carries (Accept,
 * User-Agent, the no-cache pair, Range) are unchanged, and credentials never
 * follow a redirect to another host either way.  Without the flag the lines
 * go to every host a redirect leads to.
 */
#define ZN_FLAG_HEADERS_OWN_HOST 0x00000004u
/*
 * ZN_FLAG_REPORT_ENCODING: the body of a response is always stored as the
 * server sent it, never decoded.  With the flag, the first accepted response
 * of a mirror whose head names a Content-Encoding other than "identity"
 * raises ZN_NOTIFY_ENCODED once for that mirror, its parameter the host name
 * as for codes 5 to 9, so the host can say that the file may be stored
 * compressed.  Without the flag the code is never raised.
 */
#define ZN_FLAG_REPORT_ENCODING 0x00000008u
/*
 * ZN_FLAG_QUICK_START: the start of a fresh run (not a resumed one) over a
 * link with latency.  Once the first answer gives the length, the run opens
 * at most one connection per started 256 KiB of the file, so asking for more
 * connections than a small file needs costs nothing; and with
 * ZN_FLAG_TAIL_SHARING the first connection's request for the whole file is
 * replaced, as soon as the other connections are asked, it has brought data
 * and the mirror is known to serve ranges, by one for the rest of its own
 * segment when that is at most 8 MiB, so the server does not go on sending
 * the first connection megabytes beyond its segment that another connection
 * fetches.  The mirror is known to serve ranges when the first answer says
 * so (a 200 with its length and "Accept-Ranges: bytes") or once another
 * connection's ranged answer from it has passed the checks; one that said
 * so and then misplaces a range has the run start over from byte 0 on a
 * single connection.
 */
#define ZN_FLAG_QUICK_START 0x00000010u
/*
 * ZN_FLAG_SHARE_TLS_SESSIONS: the job's connections resume each other's TLS
 * sessions (a shorter handshake than a full one) and reuse each other's DNS
 * answers.  Only connections whose certificate checks (tlsVerifyOff), trust
 * store (SSL_CERT_FILE, SSL_CERT_DIR), proxy (the proxy variables of the
 * environment) and credentials (the URL's user and password) are all the
 * same share.
 */
#define ZN_FLAG_SHARE_TLS_SESSIONS 0x00000040u
/*
 * ZN_FLAG_KEEP_SESSIONS: as ZN_FLAG_SHARE_TLS_SESSIONS, and the TLS sessions
 * and DNS answers are kept for the later jobs of the process that ask for
 * this flag too, under the same rule, so a run of many jobs against one
 * server pays the full handshake once.
 */
#define ZN_FLAG_KEEP_SESSIONS 0x00000080u
/*
 * ZN_FLAG_KEEP_CONNECTIONS: as ZN_FLAG_KEEP_SESSIONS, and the connections a
 * job leaves open are kept for a later job of the process that asks for
 * this flag too, so a run of many small files against one server pays the
 * TCP and TLS handshakes and the slow start once per connection instead of
 * once per file.  A connection passes only to a job whose certificate
 * checks, trust store, proxy, credentials (those of the URL its first
 * request goes to), user agent and time-outs are all the same; a request of
 * that job under other credentials opens a connection of its own.
 */
#define ZN_FLAG_KEEP_CONNECTIONS 0x00000100u
/*
 * ZN_FLAG_VALIDATORS: a resume finishes only the version of the file it
 * began.  Each answer's validator (a strong ETag, else Last-Modified) is
 * compared with the first accepted answer of the same mirror in the job; a
 * different one means the server's file was replaced under the job: the run
 * starts over from byte 0 as after a 416 to a resumed run
 * (ZN_NOTIFY_RESUME_RESTART first), and nothing of the old version stays in
 * the file.  After the third such start over in one job the answer is
 * refused (ZN_ERR_LENGTH) and its mirror left out of the job.  The validator
 * of the answers the file is built from is kept beside the file's resume
 * record, in the file's extended attribute "user.zebnet.validator" with the
 * URL it came from; a file system that keeps no extended attributes makes
 * the job work as without the flag.  A run that resumes such a file sends
 * `If-Range` with it on its ranged requests to that URL (as does any run on
 * the ranged requests to the mirror its file's version came from): a server
 * whose file is another one answers 200 with it, and that answer, like one
 * of an ignoring server whose validator differs from the kept one, starts
 * the file over.  The attribute is removed once the file is complete.
 * The resume record itself is unchanged.
 * With the flag, a mirror that answered 429 or 503 with Retry-After is not
 * asked again before the time it named while another mirror can serve.
 */
#define ZN_FLAG_VALIDATORS 0x00000020u

/* Values of ZnOptions.digestKind. */
#define ZN_DIGEST_NONE 0
#define ZN_DIGEST_MD5 1    /* 16 bytes of ZnOptions.digest */
#define ZN_DIGEST_SHA256 2 /* 32 bytes */
#define ZN_DIGEST_SHA512 3 /* 64 bytes */

/*
 * Ordered sink (ZnOptions.sink): takes the file's bytes in file order.  Called
 * on the job's worker thread, never while the library holds a lock a host call
 * could need, with the next `length` bytes of the file (length > 0) in
 * `data`, valid only during the call.  Return 0 to go on; any other answer
 * stops the job as HttpCancel does (ZN_ERR_CANCELLED), and the sink is not
 * called again.
 */
typedef int32_t(ZN_CALLBACK* ZnSink)(void* sinkUser, const uint8_t* data, size_t length);

/* The window of a sink job when ZnOptions.window is 0 (64 MiB), and the least
 * window the library works with (a smaller nonzero value counts as this). */
#define ZN_DEFAULT_WINDOW (64ull * 1024 * 1024)
#define ZN_MIN_WINDOW (1ull * 1024 * 1024)

/*
 * Options of a job (DownParamEx.options, block size 96 only).  A zeroed block
 * asks for nothing: every field at 0 keeps the library's behaviour without
 * options.  `size` is sizeof(ZnOptions) as the host compiled it, so a host
 * built against an older header passes a shorter block, whose missing
 * fields read as 0, and one built against a newer header a longer block,
 * accepted as long as every byte past this version's fields is 0.  A start
 * fails with ZN_ERR_INVALID_PARAM, creating nothing, when `size` is below 4
 * or a longer block has a nonzero byte past this version's fields, when
 * `digestKind` is not one of ZN_DIGEST_*, when a digest kind is named while
 * the block's verifyMd5 is nonzero, or when a time-out is above 86400000 ms
 * (one day).
 */
typedef struct ZnOptions {
  uint32_t size;             /* sizeof(ZnOptions) of the host's header */
  uint32_t reserved0;        /* not read */
  uint64_t rateLimit;        /* bytes per second for the whole job; 0 = no limit.
                                Any value is accepted; no 10 s of the job receive
                                more than 10 x the limit.  With a limit, a
                                connection at half its share of it or more is
                                not replaced for slowness, and -11 applies only
                                below min(256, rateLimit / 4) bytes/s */
  uint32_t connectTimeoutMs; /* connect time-out; 0 = 30000 */
  uint32_t receiveTimeoutMs; /* receive time-out; 0 = 60000 */
  uint32_t tlsVerifyOff;     /* nonzero: https without certificate checks: neither the
                                chain, the dates nor the name is verified (a server
                                with a self-signed certificate, on purpose); still
                                encrypted, messages unchanged; 0 = every check */
  uint32_t digestKind;       /* ZN_DIGEST_*: the finished file is checked against
                                `digest` (-15 and the file deleted when it differs,
                                as for MD5; HttpGetMD5 reports MD5 only); nonzero
                                needs DownParamEx.verifyMd5 == 0 */
  uint8_t digest[64];        /* expected digest bytes, the kind's length from the start */
  /*
   * Ordered delivery; read only when `size` covers the whole field (a
   * 96-byte block has none).  With a sink the library hands every byte of
   * the file to it exactly once, in file order, as soon as the contiguous
   * prefix of the file reaches it.  No connection fetches more than `window`
   * bytes beyond what the sink has taken: a connection that reaches that
   * point is held (its transfer paused) until the prefix moves on, so a slow
   * sink slows the download instead of growing memory.  The bytes ahead of
   * the prefix wait in memory: the job's memory stays within the window plus
   * a fixed amount per connection, whatever the file's length.  Connections,
   * mirrors, failover, slow-link replacement, stall rules and digests work
   * as in any job (a digest is taken of the bytes delivered; a mismatch ends
   * the job with -15 after the sink has taken every byte, so a consumer must
   * wait for the job's result before it trusts the data).  With a sink,
   * DownParamEx.filePath may be null: no file is made; with a path the file
   * is written as well.  A start that asks for a sink and resume, or gives a
   * window without a sink, fails with ZN_ERR_INVALID_PARAM.  Lengths and
   * notifications keep their meaning (received = bytes received);
   * HttpGetJobFacts reports the bytes delivered.
   */
  uint64_t window; /* bytes; 0 = ZN_DEFAULT_WINDOW; needs a sink */
  ZnSink sink;     /* null = no ordered delivery */
  void* sinkUser;  /* first argument of every sink call */
} ZnOptions;

/*
 * Facts about a job (HttpGetJobFacts).  `size` is sizeof(ZnJobFacts) as the
 * host compiled it: the library fills the fields it knows that the host's
 * size covers whole, sets every further byte up to `size` to 0 and leaves
 * `size` as it is, so a host built against a newer header reads the facts
 * this library does not know as 0.  Later versions add fields at the end.
 */
#define ZN_FACTS_URL_MAX 2048
#define ZN_FACTS_NAME_MAX 1024
#define ZN_FACTS_TEXT_MAX 256
#define ZN_FACTS_SERVERS 10
typedef struct ZnJobFacts {
  uint32_t size;            /* sizeof(ZnJobFacts) of the host's header */
  uint32_t reserved0;       /* set to 0 */
  uint64_t deliveredLength; /* bytes the job's sink has taken; 0 without a sink */
  /*
   * The response facts (sizes from 3696): those of the job's last accepted
   * first answer (after a start over from byte 0, the new one's), known from
   * that answer on; `answered` tells whether there is one.  Every text is
   * zero-terminated; a text that does not fit its field is left empty,
   * never cut.  None of them depends on a flag.  A host's size covers a
   * field only whole: a size that ends inside a field gets zeros from there.
   */
  uint32_t answered;                   /* 1 once a first answer was accepted, else 0 */
  uint32_t retryAfterSent;             /* bit k: URL k of the group sent a Retry-After */
  int64_t lastModified;                /* the answer's Last-Modified as Unix seconds; 0: none */
  char finalUrl[ZN_FACTS_URL_MAX];     /* the URL the answer came from, after redirects */
  char fileName[ZN_FACTS_NAME_MAX];    /* Content-Disposition's name in UTF-8, as the
                                          server gave it (filename* before filename);
                                          NOT safe as a path: a host strips it first */
  char contentType[ZN_FACTS_TEXT_MAX]; /* Content-Type as sent */
  char validator[ZN_FACTS_TEXT_MAX];   /* the strong ETag as sent (quotes included),
                                          else the Last-Modified text; empty: none */
  /* Per URL of the group (index 0 = the first) whose bit is set in
   * retryAfterSent: the seconds the last Retry-After of that server asked
   * for (a date counted from the answer's Date), on any answer of the job,
   * refused ones included; 0 where the bit is clear. */
  int64_t retryAfter[ZN_FACTS_SERVERS];
} ZnJobFacts;

/*
 * What a file holds for resume (HttpCheckResumeRecord), as a job with the
 * same path and tag would find it at its start.  `size` is
 * sizeof(ZnRecordFacts) as the host compiled it, versioned like ZnJobFacts:
 * the fields the host's size covers whole are filled, every further byte up
 * to `size` is set to 0 and `size` is left as it is.
 *
 * ZN_RECORD_DAMAGED: the file ends with the magic, but its record is damaged
 * or does not fit the file: its length is not the file's size, its table's
 * digest differs, its count is 0 or above 10, its tag field is not
 * terminated, or its table does not describe an unfinished file of that
 * length.  ZN_RECORD_UNREADABLE: the path could not be opened or the file
 * not read; `error` tells why (EILSEQ: the path is not GBK; ENAMETOOLONG:
 * over 260 bytes, as a job's start refuses it).
 */
#define ZN_RECORD_USABLE 0     /* a record a job with this tag continues */
#define ZN_RECORD_NO_FILE 1    /* nothing at the path (ENOENT); nothing is created */
#define ZN_RECORD_TOO_SHORT 2  /* a file under 8192 bytes, which never carries a record */
#define ZN_RECORD_NONE 3       /* the file does not end with a record (no magic) */
#define ZN_RECORD_OTHER_TAG 4  /* an intact record, kept for another tag */
#define ZN_RECORD_DAMAGED 5    /* a damaged record (see above) */
#define ZN_RECORD_NOT_A_FILE 6 /* the path names a folder, a device, a FIFO, ... */
#define ZN_RECORD_UNREADABLE 7 /* not opened or not read (see above) */
typedef struct ZnRecordFacts {
  uint32_t size;          /* sizeof(ZnRecordFacts) of the host's header */
  int32_t answer;         /* ZN_RECORD_* */
  int32_t error;          /* ZN_RECORD_UNREADABLE: the system's error number; else 0 */
  uint32_t segments;      /* ZN_RECORD_USABLE: entries of the record's table; else 0 */
  uint64_t fileLength;    /* the file's size (its full length when it has a record);
                             0 for ZN_RECORD_NO_FILE, _NOT_A_FILE and _UNREADABLE */
  uint64_t presentLength; /* ZN_RECORD_USABLE: bytes of the file already present, which a
                             job with this tag resumes with (HttpGetResumedLength); else 0 */
} ZnRecordFacts;

/* Simple block; HttpInitDownPara zeroes it, which gives every default. */
typedef struct DownParam {
  const char* filePath;    /* target path, required; over 260 bytes fails the start */
  const char* urls;        /* up to ten http/https URLs separated by ';', required */
  uint32_t connections;    /* 0 = 5, above 10 = 10 */
  uint32_t reserved0;      /* not read */
  uint64_t expectedLength; /* 0 = not given */
  uint32_t verifyMd5;      /* nonzero: check the finished file against expectedMd5 */
  uint8_t expectedMd5[16]; /* raw digest bytes */
  uint32_t resume;         /* nonzero: keep and continue an unfinished file */
  char tag[256];           /* identification stored in the resume record; at most 255 bytes */
  uintptr_t userData;      /* first argument of every callback call */
#if UINTPTR_MAX == 0xFFFFFFFFu
  uint32_t reserved1; /* not read */
#else
  uint32_t reserved1; /* not read */
  uint32_t reserved2; /* not read */
#endif
} DownParam;

/* Extended, size-versioned block (narrow strings). */
typedef struct DownParamEx {
  uint16_t size;      /* DOWNPARAMEX_SIZE_64, _72, _80, _88 or _96 */
  uint16_t reserved0; /* not read */
  const char* filePath;
  const char* urls;
  uint32_t connections;
  uint64_t expectedLength;
  uint32_t verifyMd5;
  uint8_t expectedMd5[16];
  uint32_t resume;
  const char* tag; /* null = empty tag */
  uintptr_t userData;
  const char* userAgent;    /* null = built-in default */
  const char* headers;      /* extra request header lines, each ended by CR LF; null = none */
  uint32_t retryLimit;      /* sizes 72 and up: failures per server before it is dropped; 0 = 20 */
  void* ownerWindow;        /* sizes 72 and up: owner of the credentials dialog; null = desktop */
  uint32_t flags;           /* sizes 88 and 96: ZN_FLAG_* bits; not read for smaller sizes */
  uint8_t reserved[4];      /* never read */
  const ZnOptions* options; /* size 96 only: null = none; not read for smaller sizes */
} DownParamEx;

/* Wide twin of DownParamEx: the five string pointers point to UTF-16 strings. */
typedef struct DownParamExW {
  uint16_t size;
  uint16_t reserved0;
  const char16_t* filePath;
  const char16_t* urls;
  uint32_t connections;
  uint64_t expectedLength;
  uint32_t verifyMd5;
  uint8_t expectedMd5[16];
  uint32_t resume;
  const char16_t* tag;
  uintptr_t userData;
  const char16_t* userAgent;
  const char16_t* headers;
  uint32_t retryLimit;
  void* ownerWindow;
  uint32_t flags;
  uint8_t reserved[4];
  const ZnOptions* options;
} DownParamExW;

/* Remote address of a server's most recent connection (HttpGetAllPeer). */
typedef struct PeerInfo {
  uint32_t error;      /* 0 when read; the lookup's error; 10057 before any lookup */
  uint8_t address[16]; /* struct sockaddr_in (IPv4) */
  int32_t length;      /* 16 after a lookup */
} PeerInfo;

/* ---- Exported functions, in ordinal order ---------------------------------- */

/* 1: create a download object; null on failure. */
ZN_EXPORT DownloadHandle ZN_CALL HttpCreateDownloadObj(void);
/* 2: cancel and wait for a running job, release everything, free the object. */
ZN_EXPORT void ZN_CALL HttpDeleteDownloadObj(DownloadHandle handle);
/* 3: zero all of a DownParam; returns 0. */
ZN_EXPORT int32_t ZN_CALL HttpInitDownPara(DownParam* param);
/* 4: start a job from a simple block; 1 taken on, 0 not (a job still held). */
ZN_EXPORT int32_t ZN_CALL HttpDownload(DownloadHandle handle, const DownParam* param,
                                       StatusCallback callback);
/* 5: ask the running job to stop; returns at once. */
ZN_EXPORT void ZN_CALL HttpCancel(DownloadHandle handle);
/* 6: wait for the worker without limit and release the job's resources. */
ZN_EXPORT void ZN_CALL HttpWait(DownloadHandle handle);
/* 7: cancel, then wait and release. */
ZN_EXPORT void ZN_CALL HttpResetAll(DownloadHandle handle);
/* 8: job state; collects an ended job (then stores error code and message, returns 4). */
ZN_EXPORT uint32_t ZN_CALL HttpGetState(DownloadHandle handle, int32_t* error,
                                        const char** message);
/* 9: per-connection speeds of busy slots; returns their count. */
ZN_EXPORT uint32_t ZN_CALL HttpGetConnectState(DownloadHandle handle, uint32_t* averageSpeed,
                                               const uint32_t** curSpeeds,
                                               const uint32_t** windowSpeeds);
/* 10: file length in effect (0 = not yet known). */
ZN_EXPORT uint64_t ZN_CALL HttpGetContentLength(DownloadHandle handle);
/* 11: bytes of the file present so far, resumed bytes included. */
ZN_EXPORT uint64_t ZN_CALL HttpGetReceivedLength(DownloadHandle handle);
/* 12: error code of the job; stores a pointer to its GBK message. */
ZN_EXPORT int32_t ZN_CALL HttpGetLastError(DownloadHandle handle, const char** message);
/* 13: start a job from an extended block. */
ZN_EXPORT int32_t ZN_CALL HttpDownloadExA(DownloadHandle handle, const DownParamEx* param,
                                          StatusCallback callback);
/* 14: start a job from a wide block. */
ZN_EXPORT int32_t ZN_CALL HttpDownloadExW(DownloadHandle handle, const DownParamExW* param,
                                          StatusCallback callback);
/* 15: same as HttpGetState. */
ZN_EXPORT uint32_t ZN_CALL HttpGetStateA(DownloadHandle handle, int32_t* error,
                                         const char** message);
/* 16: as HttpGetState, with the message as UTF-16. */
ZN_EXPORT uint32_t ZN_CALL HttpGetStateW(DownloadHandle handle, int32_t* error,
                                         const char16_t** message);
/* 17: same as HttpGetLastError. */
ZN_EXPORT int32_t ZN_CALL HttpGetLastErrorA(DownloadHandle handle, const char** message);
/* 18: as HttpGetLastError, with the message as UTF-16. */
ZN_EXPORT int32_t ZN_CALL HttpGetLastErrorW(DownloadHandle handle, const char16_t** message);
/* 19: smoothed current speed in bytes per second. */
ZN_EXPORT uint32_t ZN_CALL HttpGetCurrentSpeed(DownloadHandle handle);
/* 20: copies the finished file's digest to md5[16] and returns 1, else 0. */
ZN_EXPORT uint32_t ZN_CALL HttpGetMD5(DownloadHandle handle, uint8_t* md5);
/* 21: bytes that were already present when the run resumed. */
ZN_EXPORT uint64_t ZN_CALL HttpGetResumedLength(DownloadHandle handle);
/* 22: copies each server's PeerInfo; 1 when copied, 0 when *count is too small
 * (then *count is set to the number needed).  The array is prepared first, also
 * with a null handle. */
ZN_EXPORT uint32_t ZN_CALL HttpGetAllPeer(DownloadHandle handle, PeerInfo* peers, uint32_t* count);
/* 23: fills *facts with the job's facts (see ZnJobFacts) and returns 1; 0,
 * touching nothing, when the handle or facts is null or facts->size is below
 * 8.  May be called at any time, also from the callback or the sink; the
 * facts of the last job stay until the next start. */
ZN_EXPORT uint32_t ZN_CALL HttpGetJobFacts(DownloadHandle handle, ZnJobFacts* facts);
/* 24: tells, without a job, whether the file at `filePath` holds a resume
 * record a job with `tag` would continue, and how much of it is present (see
 * ZnRecordFacts); fills *facts and returns 1, or returns 0, touching
 * nothing, when filePath or facts is null or facts->size is below 8.
 * `filePath` is narrow GBK like DownParamEx.filePath (at most 260 bytes),
 * `tag` GBK like DownParamEx.tag (null = empty tag; bytes beyond 255 are not
 * compared, as a job keeps no more).  It writes and locks nothing: the file
 * is opened read-only and never created, its bytes and its modification and
 * change times stay as they are, and the lock a job takes is neither taken
 * nor waited for, so it answers also while a job holds the file (what a
 * running job has not yet written is not seen).  Needs no download object;
 * any thread. */
ZN_EXPORT uint32_t ZN_CALL HttpCheckResumeRecord(const char* filePath, const char* tag,
                                                 ZnRecordFacts* facts);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* ---- Layout checks --------------------------------------------------------- */
#ifdef __cplusplus
#define ZN_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define ZN_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L)
#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
ZN_STATIC_ASSERT(offsetof(DownParamEx, size) == 0, "DownParamEx layout");
ZN_STATIC_ASSERT(offsetof(DownParamEx, filePath) == 8, "DownParamEx layout");
ZN_STATIC_ASSERT(offsetof(DownParamEx, urls) == 16, "DownParamEx layout");
ZN_STATIC_ASSERT(offsetof(DownParamEx, connections) == 24, "DownParamEx layout");
ZN_STATIC_ASSERT(offsetof(DownParamEx, expectedLength) == 32, "DownParamEx layout");
ZN_STATIC_ASSERT(offsetof(DownParamEx, verifyMd5) == 40, "DownParamEx layout");
ZN_STATIC_ASSERT(offsetof(DownParamEx, expectedMd5) == 44, "DownParamEx layout");
ZN_STATIC_ASSERT(offsetof(DownParamEx, resume) == 60, "DownParamEx layout");
ZN_STATIC_ASSERT(offsetof(DownParamEx, tag) == 64, "DownParamEx layout");
ZN_STATIC_ASSERT(offsetof(DownParamEx, userData) == 72, "DownParamEx layout");
ZN_STATIC_ASSERT(offsetof(DownParamEx, userAgent) == 80, "DownParamEx layout");
ZN_STATIC_ASSERT(offsetof(DownParamEx, headers) == 88, "DownParamEx layout");
ZN_STATIC_ASSERT(offsetof(DownParamEx, retryLimit) == 96, "DownParamEx layout");
ZN_STATIC_ASSERT(offsetof(DownParamEx, ownerWindow) == 104, "DownParamEx layout");
ZN_STATIC_ASSERT(offsetof(DownParamEx, flags) == 112, "DownParamEx layout");
ZN_STATIC_ASSERT(offsetof(DownParamEx, reserved) == 116, "DownParamEx layout");
ZN_STATIC_ASSERT(offsetof(DownParamEx, options) == 120, "DownParamEx layout");
ZN_STATIC_ASSERT(sizeof(DownParamEx) == 128, "DownParamEx size");
ZN_STATIC_ASSERT(sizeof(DownParamExW) == 128, "DownParamExW size");
ZN_STATIC_ASSERT(offsetof(DownParamExW, ownerWindow) == 104, "DownParamExW layout");
ZN_STATIC_ASSERT(offsetof(DownParamExW, flags) == 112, "DownParamExW layout");
ZN_STATIC_ASSERT(offsetof(DownParamExW, options) == 120, "DownParamExW layout");
ZN_STATIC_ASSERT(offsetof(DownParam, filePath) == 0, "DownParam layout");
ZN_STATIC_ASSERT(offsetof(DownParam, urls) == 8, "DownParam layout");
ZN_STATIC_ASSERT(offsetof(DownParam, connections) == 16, "DownParam layout");
ZN_STATIC_ASSERT(offsetof(DownParam, expectedLength) == 24, "DownParam layout");
ZN_STATIC_ASSERT(offsetof(DownParam, verifyMd5) == 32, "DownParam layout");
ZN_STATIC_ASSERT(offsetof(DownParam, expectedMd5) == 36, "DownParam layout");
ZN_STATIC_ASSERT(offsetof(DownParam, resume) == 52, "DownParam layout");
ZN_STATIC_ASSERT(offsetof(DownParam, tag) == 56, "DownParam layout");
ZN_STATIC_ASSERT(offsetof(DownParam, userData) == 312, "DownParam layout");
ZN_STATIC_ASSERT(offsetof(DownParam, reserved1) == 320, "DownParam layout");
ZN_STATIC_ASSERT(sizeof(DownParam) == 328, "DownParam size");
#elif UINTPTR_MAX == 0xFFFFFFFFu
ZN_STATIC_ASSERT(offsetof(DownParamEx, filePath) == 4, "DownParamEx layout");
ZN_STATIC_ASSERT(offsetof(DownParamEx, urls) == 8, "DownParamEx layout");
ZN_STATIC_ASSERT(offsetof(DownParamEx, connections) == 12, "DownParamEx layout");
ZN_STATIC_ASSERT(offsetof(DownParamEx, expectedLength) == 16, "DownParamEx layout");
ZN_STATIC_ASSERT(offsetof(DownParamEx, verifyMd5) == 24, "DownParamEx layout");
ZN_STATIC_ASSERT(offsetof(DownParamEx, expectedMd5) == 28, "DownParamEx layout");
ZN_STATIC_ASSERT(offsetof(DownParamEx, resume) == 44, "DownParamEx layout");
ZN_STATIC_ASSERT(offsetof(DownParamEx, tag) == 48, "DownParamEx layout");
ZN_STATIC_ASSERT(offsetof(DownParamEx, userData) == 52, "DownParamEx layout");
ZN_STATIC_ASSERT(offsetof(DownParamEx, userAgent) == 56, "DownParamEx layout");
ZN_STATIC_ASSERT(offsetof(DownParamEx, headers) == 60, "DownParamEx layout");
ZN_STATIC_ASSERT(offsetof(DownParamEx, retryLimit) == 64, "DownParamEx layout");
ZN_STATIC_ASSERT(offsetof(DownParamEx, ownerWindow) == 68, "DownParamEx layout");
ZN_STATIC_ASSERT(offsetof(DownParamEx, flags) == 72, "DownParamEx layout");
ZN_STATIC_ASSERT(offsetof(DownParamEx, reserved) == 76, "DownParamEx layout");
ZN_STATIC_ASSERT(offsetof(DownParamEx, options) == 80, "DownParamEx layout");
ZN_STATIC_ASSERT(sizeof(DownParamEx) == 84, "DownParamEx size");
ZN_STATIC_ASSERT(sizeof(DownParamExW) == 84, "DownParamExW size");
ZN_STATIC_ASSERT(offsetof(DownParamExW, options) == 80, "DownParamExW layout");
ZN_STATIC_ASSERT(offsetof(DownParam, expectedLength) == 16, "DownParam layout");
ZN_STATIC_ASSERT(offsetof(DownParam, tag) == 48, "DownParam layout");
ZN_STATIC_ASSERT(offsetof(DownParam, userData) == 304, "DownParam layout");
ZN_STATIC_ASSERT(sizeof(DownParam) == 312, "DownParam size");
#endif
ZN_STATIC_ASSERT(sizeof(PeerInfo) == 24, "PeerInfo size");
/* The same options layout on every platform up to `sink` (explicit padding);
 * the two pointers after it are as wide as the platform's. */
ZN_STATIC_ASSERT(offsetof(ZnOptions, rateLimit) == 8, "ZnOptions layout");
ZN_STATIC_ASSERT(offsetof(ZnOptions, connectTimeoutMs) == 16, "ZnOptions layout");
ZN_STATIC_ASSERT(offsetof(ZnOptions, receiveTimeoutMs) == 20, "ZnOptions layout");
ZN_STATIC_ASSERT(offsetof(ZnOptions, tlsVerifyOff) == 24, "ZnOptions layout");
ZN_STATIC_ASSERT(offsetof(ZnOptions, digestKind) == 28, "ZnOptions layout");
ZN_STATIC_ASSERT(offsetof(ZnOptions, digest) == 32, "ZnOptions layout");
ZN_STATIC_ASSERT(offsetof(ZnOptions, window) == 96, "ZnOptions layout");
ZN_STATIC_ASSERT(offsetof(ZnOptions, sink) == 104, "ZnOptions layout");
#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
ZN_STATIC_ASSERT(sizeof(ZnOptions) == 120, "ZnOptions size");
#endif
ZN_STATIC_ASSERT(offsetof(ZnJobFacts, deliveredLength) == 8, "ZnJobFacts layout");
ZN_STATIC_ASSERT(offsetof(ZnJobFacts, answered) == 16, "ZnJobFacts layout");
ZN_STATIC_ASSERT(offsetof(ZnJobFacts, finalUrl) == 32, "ZnJobFacts layout");
ZN_STATIC_ASSERT(offsetof(ZnJobFacts, retryAfter) == 3616, "ZnJobFacts layout");
ZN_STATIC_ASSERT(sizeof(ZnJobFacts) == 3696, "ZnJobFacts size");
ZN_STATIC_ASSERT(offsetof(ZnRecordFacts, answer) == 4, "ZnRecordFacts layout");
ZN_STATIC_ASSERT(offsetof(ZnRecordFacts, fileLength) == 16, "ZnRecordFacts layout");
ZN_STATIC_ASSERT(offsetof(ZnRecordFacts, presentLength) == 24, "ZnRecordFacts layout");
ZN_STATIC_ASSERT(sizeof(ZnRecordFacts) == 32, "ZnRecordFacts size");
#endif

#endif /* ZEBNET_H */
