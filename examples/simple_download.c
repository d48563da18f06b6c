/* simple_download: fetch URL into FILE over 5 connections and print the outcome. */
#define _DEFAULT_SOURCE /* usleep */
#include <iconv.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <zebnet.h>

int main(int argc, char **argv) {
  if (argc < 2) return fprintf(stderr, "usage: %s URL [FILE]\n", argv[0]), 2;
  DownloadHandle h = HttpCreateDownloadObj();
  DownParam p;
  HttpInitDownPara(&p);
  p.urls = argv[1];
  p.filePath = argc > 2 ? argv[2] : "download.bin";
  p.connections = 5;
  HttpDownload(h, &p, NULL); /* no callback: the state is polled */
  int32_t error = 0;
  const char *message = "";
  while (HttpGetState(h, &error, &message) != ZN_STATE_IDLE) usleep(100 * 1000);
  /* The library's messages are GBK; show them as UTF-8. */
  char text[1024] = "", *in = (char *)message, *out = text;
  size_t inLeft = strlen(message), outLeft = sizeof text - 1;
  iconv_t cd = iconv_open("UTF-8", "GBK");
  if (cd != (iconv_t)-1) iconv(cd, &in, &inLeft, &out, &outLeft), iconv_close(cd);
  printf("%s: error %d, %llu bytes: %s\n", p.filePath, (int)error,
         (unsigned long long)HttpGetReceivedLength(h), text);
  HttpDeleteDownloadObj(h);
  return error == 0 ? 0 : 1;
}
