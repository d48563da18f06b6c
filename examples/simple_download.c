/* simple_download: fetch URL into FILE over 5 connections, then say in words
 * how it went and what each mirror delivered. */
#define _DEFAULT_SOURCE /* usleep */
#include <iconv.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <zebnet.h>

/* The library's messages are GBK; `out` gets them as UTF-8. */
static void toUtf8(const char* gbk, char* out, size_t size) {
  char *in = (char*)gbk, *to = out;
  size_t inLeft = strlen(gbk), outLeft = size - 1;
  iconv_t cd = iconv_open("UTF-8", "GBK");
  if (cd != (iconv_t)-1) {
    iconv(cd, &in, &inLeft, &to, &outLeft);
    iconv_close(cd);
  }
  *to = '\0';
}

/* Every final message ends with the run summary:
 *   " -- M0 B7 T20 S100000 P98304 R4, C3, U2, V1011" then one group per
 * mirror, "<R0 E0 B1500000 S206 L0 D0>": failures, last error, bytes
 * delivered, last HTTP status, bad lengths, answers without ranges. */
static void printMirrors(const char* message) {
  const char* summary = strstr(message, " -- M");
  unsigned seconds = 0, speed = 0;
  if (summary == NULL) return;
  if (sscanf(summary, " -- M%*d B%*u T%u S%u", &seconds, &speed) == 2) {
    printf("run: %u s, %u bytes/s on average\n", seconds, speed);
  }
  int mirror = 1;
  for (const char* g = strchr(summary, '<'); g != NULL; g = strchr(g + 1, '<'), ++mirror) {
    unsigned failures = 0, status = 0;
    long long error = 0, bytes = 0;
    if (sscanf(g, "<R%u E%lld B%lld S%u", &failures, &error, &bytes, &status) != 4) break;
    printf("mirror %d: %lld bytes, HTTP status %u, %u failures", mirror, bytes, status, failures);
    if (error != 0) printf(", last error %lld", error);
    printf("\n");
  }
}

int main(int argc, char** argv) {
  if (argc < 2) return fprintf(stderr, "usage: %s URL [FILE]\n", argv[0]), 2;
  DownloadHandle h = HttpCreateDownloadObj();
  if (h == NULL) return fprintf(stderr, "no download object\n"), 1;
  DownParam p;
  HttpInitDownPara(&p);
  p.urls = argv[1];
  p.filePath = argc > 2 ? argv[2] : "download.bin";
  p.connections = 5;
  char text[1024];
  if (HttpDownload(h, &p, NULL) == 0) { /* no callback: the state is polled */
    const char* message = "";
    int32_t error = HttpGetLastError(h, &message);
    toUtf8(message, text, sizeof text);
    printf("%s: the download did not start (error %d): %s\n", p.filePath, (int)error, text);
    HttpDeleteDownloadObj(h);
    return 1;
  }
  int32_t error = 0;
  const char* message = "";
  while (HttpGetState(h, &error, &message) != ZN_STATE_IDLE) usleep(100 * 1000);
  if (error == ZN_OK) {
    printf("saved %s: %llu bytes\n", p.filePath, (unsigned long long)HttpGetReceivedLength(h));
  } else {
    toUtf8(message, text, sizeof text);
    char* summary = strstr(text, " -- M");
    if (summary != NULL) *summary = '\0'; /* the figures follow below */
    printf("%s: the download failed (error %d): %s\n", p.filePath, (int)error, text);
  }
  printMirrors(message);
  HttpDeleteDownloadObj(h);
  return error == ZN_OK ? 0 : 1;
}
