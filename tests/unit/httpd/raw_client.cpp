/*
 * Builds request text, sends it over a loopback TCP connection and splits what comes back into
 * status, headers and body. All reads go through fill(), which appends to pending_, and the
 * readers above it take their share from the front. Bytes received beyond the current head or body
 * therefore stay for the next call, so responses on one connection must be read in order. Once
 * fill() has failed, ended_ stays set and later reads only drain pending_.
 */
#include "raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <charconv>
#include <stdexcept>
#include <utility>

namespace zebnet::httpd::testing {

bool RawResponse::hasHeader(std::string_view name) const {
  for (const auto& entry : headers) {
    if (::strcasecmp(entry.first.c_str(), std::string(name).c_str()) == 0) return true;
  }
  return false;
}

std::string requestFor(std::string_view path, std::string_view extraLines,
                       std::string_view method) {
  // The last CRLF is the blank line that ends the head. Extra lines must bring their own CRLF: "A:
  // b" without one would use up this CRLF and leave the head unfinished.
  return std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
         std::string(extraLines) + "\r\n";
}

RawClient::RawClient(uint16_t port, int receiveBufferBytes)
    : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  if (!fd_.valid()) throw std::runtime_error("socket");
  // Set before connect(), since TCP agrees on window scaling during the handshake.
  if (receiveBufferBytes > 0) {
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes);
  }
  const timeval timeout{5, 0};
  ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("connect");
  }
}

bool RawClient::send(std::string_view bytes) { return sendAll(fd_.get(), bytes); }

bool RawClient::fill() {
  if (ended_) return false;
  char buffer[64 * 1024];
  const long got = receiveSome(fd_.get(), buffer, sizeof buffer);
  if (got <= 0) {
    ended_ = true;
    return false;
  }
  pending_.append(buffer, static_cast<size_t>(got));
  return true;
}

std::string RawClient::readBytes(size_t n) {
  while (pending_.size() < n && fill()) {
  }
  // substr() clamps to what is there, so erasing out.size() rather than n matches a short read.
  std::string out = pending_.substr(0, n);
  pending_.erase(0, out.size());
  return out;
}

std::string RawClient::readToEnd() {
  while (fill()) {
  }
  return std::exchange(pending_, {});
}

bool RawClient::peerClosed() { return pending_.empty() && !fill() && pending_.empty(); }

RawResponse RawClient::readHead() {
  RawResponse response;
  size_t end = 0;
  // If the stream ends before a blank line, the status stays 0 and the partial head remains in
  // pending_.
  while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) return response;
  }
  // Keeping the last header's CRLF gives every line in head a terminator, so the loop's find()
  // cannot miss. The erase drops the blank line too, leaving pending_ at the first body byte.
  const std::string head = pending_.substr(0, end + 2);
  pending_.erase(0, end + 4);
  size_t lineEnd = head.find("\r\n");
  const std::string statusLine = head.substr(0, lineEnd);
  // In "HTTP/1.1 200" the version takes eight characters and a space follows, so the code sits at
  // 9 to 11.
  if (statusLine.size() >= 12) {
    std::from_chars(statusLine.data() + 9, statusLine.data() + 12, response.status);
  }
  for (size_t pos = lineEnd + 2; pos < head.size(); pos = lineEnd + 2) {
    lineEnd = head.find("\r\n", pos);
    const std::string line = head.substr(pos, lineEnd - pos);
    const size_t colon = line.find(':');
    const size_t valueStart = line.find_first_not_of(' ', colon + 1);
    response.headers.emplace_back(line.substr(0, colon),
                                  valueStart == std::string::npos ? "" : line.substr(valueStart));
  }
  return response;
}

RawResponse RawClient::readResponse(bool headRequest) {
  RawResponse response = readHead();
  // A HEAD answer may state a Content-Length with no body behind it, and waiting for those bytes
  // would stall until the time-out.
  if (response.status == 0 || headRequest) {
    response.complete = response.status != 0;
    return response;
  }
  const std::string length = response.header("Content-Length");
  if (length.empty()) {
    response.body = readToEnd();
    response.complete = true;
    return response;
  }
  size_t expected = 0;
  std::from_chars(length.data(), length.data() + length.size(), expected);
  response.body = readBytes(expected);
  // A stream that ends after 6 of 10 promised bytes yields the 6 with complete false.
  response.complete = response.body.size() == expected;
  return response;
}

}  // namespace zebnet::httpd::testing
