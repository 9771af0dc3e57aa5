/*
 * Opens TCP connections on loopback, sends raw request bytes and splits what comes back into
 * status, headers and body. Get builds a request for Exchange, which runs Connect, SendAll and
 * ReadFor on one socket and closes it; Parse then takes the bytes apart. A failed connection or
 * send yields an empty string, which Parse turns into status 0. The source address is one setting
 * shared by later connections of the whole process.
 */
#include "http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>

namespace httptest {
namespace {
in_addr_t source = htonl(INADDR_ANY);
}  // namespace

void SetSourceAddress(const std::string& address) {
  source = inet_addr(address.c_str());
}

int Connect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (source != htonl(INADDR_ANY)) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = source;
    // The port is left 0, so the kernel picks a free one on that address.
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
      close(fd);
      return -1;
    }
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(std::uint16_t(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, const std::string& text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n =
        send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += std::size_t(n);
  }
  return true;
}

std::string ReadFor(int fd, int timeoutMs, const std::string& until) {
  using Clock = std::chrono::steady_clock;
  // Fixed once, so a peer that trickles bytes cannot stretch the wait.
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string text;
  char buffer[16384];
  // The whole text is searched, so a marker split across two reads is still found; bytes after it
  // may be returned too.
  while (until.empty() || text.find(until) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          end - Clock::now())
                          .count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, int(left)) <= 0) break;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    text.append(buffer, std::size_t(n));
  }
  return text;
}

std::string Exchange(int port, const std::string& request, int timeoutMs) {
  const int fd = Connect(port);
  if (fd < 0) return "";
  std::string reply;
  if (SendAll(fd, request)) reply = ReadFor(fd, timeoutMs);
  close(fd);
  return reply;
}

Reply Parse(const std::string& raw) {
  Reply reply;
  const std::size_t headEnd = raw.find("\r\n\r\n");
  if (raw.compare(0, 9, "HTTP/1.1 ") != 0 &&
      raw.compare(0, 9, "HTTP/1.0 ") != 0)
    return reply;
  reply.status = std::atoi(raw.c_str() + 9);
  // With no line break at all, find gives npos and the sum wraps to 1, but headEnd is then npos
  // too and the loop is skipped.
  std::size_t at = raw.find("\r\n") + 2;
  while (headEnd != std::string::npos && at < headEnd) {
    const std::size_t lineEnd = raw.find("\r\n", at);
    const std::string line = raw.substr(at, lineEnd - at);
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      for (char& c : name)
        c = char(std::tolower(static_cast<unsigned char>(c)));
      std::size_t value = colon + 1;
      while (value < line.size() && line[value] == ' ') ++value;
      // A repeated header keeps its last value.
      reply.headers[name] = line.substr(value);
    }
    // The last header line ends at headEnd itself, so this steps past it and ends the loop.
    at = lineEnd + 2;
  }
  if (headEnd != std::string::npos) reply.body = raw.substr(headEnd + 4);
  return reply;
}

Reply Get(int port, const std::string& path) {
  return Parse(Exchange(port, "GET " + path +
                                  " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                  "Connection: close\r\n\r\n"));
}

}  // namespace httptest
