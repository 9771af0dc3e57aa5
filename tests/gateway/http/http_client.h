// A plain HTTP/1.1 client on loopback for the web view's tests: raw bytes
// out, the reply as it came, every wait bounded.
#ifndef ZUMIK_TESTS_GATEWAY_HTTP_HTTP_CLIENT_H
#define ZUMIK_TESTS_GATEWAY_HTTP_HTTP_CLIENT_H

#include <map>
#include <string>

namespace httptest {

struct Reply {
  int status = 0;                              // 0 when no status line came
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// A connected socket to 127.0.0.1:port, or -1. From the source address
// set (another loopback address: a second client host), or any.
int Connect(int port);
void SetSourceAddress(const std::string& address);
// Writes all of text; false when the peer is gone.
bool SendAll(int fd, const std::string& text);
// Reads until the peer closes, `until` appears, or timeoutMs passes.
std::string ReadFor(int fd, int timeoutMs, const std::string& until = "");
// The reply to raw request bytes (which should ask for Connection: close).
std::string Exchange(int port, const std::string& request,
                     int timeoutMs = 5000);
Reply Parse(const std::string& raw);
// GET path, the connection closed after the reply.
Reply Get(int port, const std::string& path);

}  // namespace httptest

#endif  // ZUMIK_TESTS_GATEWAY_HTTP_HTTP_CLIENT_H
