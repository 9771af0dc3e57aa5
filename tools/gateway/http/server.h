// The gateway's web view: the live page, its event stream, the values and
// their recent history as JSON, and the metrics, over HTTP on threads of
// its own (libmicrohttpd, one thread per connection). Read-only: GET and
// HEAD of a fixed set of paths, nothing else; every limit below bounds
// what a client can make the server hold.
#ifndef ZUMIK_TOOLS_GATEWAY_HTTP_SERVER_H
#define ZUMIK_TOOLS_GATEWAY_HTTP_SERVER_H

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "access.h"
#include "live_feed.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace liveview {

struct ServerOptions {
  // HOST:PORT, an IPv6 address in brackets; port 0 takes a free one.
  std::string listen = "127.0.0.1:8080";
  // Connections at once: above busyConnections a request is answered 503,
  // above maxConnections a connection is closed as soon as it is accepted.
  unsigned maxConnections = 256;
  unsigned busyConnections = 200;
  // Connections at once from one address: one client cannot take every
  // slot, so a monitoring system elsewhere still gets its scrape through.
  unsigned maxConnectionsPerAddress = 64;
  unsigned maxStreams = 32;  // event stream clients at once
  // A connection that sends or takes nothing for this long is closed.
  unsigned idleTimeoutSeconds = 10;
  // What one connection may hold of the request (line and headers):
  // beyond it the request is refused (414 or 431).
  std::size_t connectionMemory = 16 * 1024;
  // Users who must log in (HTTP basic); none: no login.
  std::vector<gateway::HttpUser> users;
  LoginLimits loginLimits;
  // The certificate (with its chain) and the key, PEM files: served over
  // TLS when given.
  std::string tlsCert;
  std::string tlsKey;
  // Where Debian's libjs-dygraphs put the chart library (the build's
  // default is the package's own directory).
  std::string dygraphsDir = ZUMIK_DYGRAPHS_DIR;
  // Where the server's own complaints go (a connection refused, a request
  // too big): one line each, at most kLogLinesPerSecond, the rest counted
  // into the next line. Standard error when unset.
  std::function<void(const std::string&)> log;
};

constexpr int kLogLinesPerSecond = 5;

class HttpServer {
 public:
  HttpServer(LiveFeed* feed, const ServerOptions& options);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Reads the chart library's files, binds and starts serving; false with
  // a reason.
  bool Start(std::string* error);
  // Ends the event streams and every connection; returns when the
  // server's threads are gone.
  void Stop();
  // The port bound, once started.
  int port() const { return port_; }
  // "http://127.0.0.1:8080/", "https://..." with TLS.
  std::string url() const;

  // For libmicrohttpd's callbacks.
  int Answer(MHD_Connection* connection, const char* url, const char* method);
  void ConnectionOpened() { ++connections_; }
  void ConnectionClosed() { --connections_; }
  void Log(const char* format, va_list arguments);
  void LogLine(const std::string& text);

 private:
  struct File {
    std::string body;
    const char* type;
  };
  // Whether the request may go on; the refusal is queued when not.
  bool LetIn(MHD_Connection* connection, int* queued);
  bool LoadTls(std::string* error);
  int AnswerGet(MHD_Connection* connection, const std::string& path);
  int AnswerHistory(MHD_Connection* connection);
  int AnswerEvents(MHD_Connection* connection);

  LiveFeed* const feed_;
  const ServerOptions options_;
  std::map<std::string, File> files_;  // the page and the chart library
  Access access_;
  std::string tlsCert_, tlsKey_;  // PEM text, while the daemon runs
  MHD_Daemon* daemon_ = nullptr;
  int port_ = 0;
  std::string host_;
  std::atomic<int> connections_{0};
  std::mutex logMutex_;
  std::chrono::steady_clock::time_point logSecond_;
  int logLines_ = 0;
  int logSuppressed_ = 0;
};

}  // namespace liveview

#endif  // ZUMIK_TOOLS_GATEWAY_HTTP_SERVER_H
