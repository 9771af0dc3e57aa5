/*
 * Serves the web view over HTTP or HTTPS with libmicrohttpd. Start gathers the files, checks the
 * TLS pair and the address, and starts a daemon with one thread per connection. A request passes
 * from OnRequest to Answer, where login, method and load are checked in that order, and then to
 * AnswerGet, which picks a file, a reading of the feed or the event stream. A stream outlives its
 * request: ReadStream pulls text from the feed until the stream ends, and EndStream frees it.
 * Request threads share the feed, the login state, the connection count and the log limit.
 */
#include "server.h"

#include <gnutls/gnutls.h>
#include <microhttpd.h>
#include <netdb.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "net_address.h"
#include "page.h"

namespace liveview {
namespace {

// How long an event stream waits for news before it sends a comment line:
// the comment keeps the connection's idle timeout from ending a stream that
// is merely quiet, and shows a client that has gone. Half the idle timeout
// when that is shorter.
constexpr int kStreamKeepAliveMs = 3000;
// The longest history one request may ask for.
constexpr double kMaxHistorySeconds = 7 * 24 * 3600;
// Used when a history request names no seconds.
constexpr double kDefaultHistorySeconds = 600;

// default-src 'self' also rules out inline scripts, so the page's scripts must be files served
// from here; a script from another host would not load. Styles may be inline.
const char kPagePolicy[] =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; frame-ancestors 'none'";

// Wall clock time, which can jump when the system's clock is set; LogLine measures its seconds on
// the steady clock instead.
std::int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch())
      .count();
}

int Send(MHD_Connection* connection, unsigned status, const std::string& body,
         const char* type, bool noStore = true) {
  // The body is often a temporary that is gone once Send returns, while the response goes out
  // later: the library must have its own copy.
  MHD_Response* response = MHD_create_response_from_buffer(
      body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
  // MHD_NO makes libmicrohttpd close the connection without an answer.
  if (!response) return MHD_NO;
  MHD_add_response_header(response, "Content-Type", type);
  MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
  MHD_add_response_header(response, "Content-Security-Policy", kPagePolicy);
  if (noStore) MHD_add_response_header(response, "Cache-Control", "no-store");
  const int queued = MHD_queue_response(connection, status, response);
  // Gives up only our own reference; a queued response lives on until it has been sent.
  MHD_destroy_response(response);
  return queued;
}

int SendError(MHD_Connection* connection, unsigned status,
              const std::string& why) {
  return Send(connection, status, why + "\n", "text/plain; charset=utf-8");
}

// The client's address as digits, for the login limit and the log.
std::string ClientAddress(MHD_Connection* connection) {
  // Without a known address the text stays "?".
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  char host[NI_MAXHOST] = "?";
  if (info && info->client_addr) {
    // getnameinfo wants the length that belongs to the address family. With NI_NUMERICHOST it does
    // no name lookup, which could hold up the request.
    const socklen_t length = info->client_addr->sa_family == AF_INET6
                                 ? sizeof(sockaddr_in6)
                                 : sizeof(sockaddr_in);
    getnameinfo(info->client_addr, length, host, sizeof host, nullptr, 0,
                NI_NUMERICHOST);
  }
  return host;
}

// Whether GnuTLS takes the certificate and the key as a pair; the reason
// when not, before the daemon hides it.
std::string CheckKeyPair(const std::string& cert, const std::string& key) {
  // The credentials serve for this trial only and are freed before returning; the daemon gets the
  // PEM texts themselves. An empty result means the pair was taken.
  gnutls_certificate_credentials_t credentials = nullptr;
  if (gnutls_certificate_allocate_credentials(&credentials) < 0)
    return "cannot allocate TLS credentials";
  const gnutls_datum_t certData{
      reinterpret_cast<unsigned char*>(const_cast<char*>(cert.data())),
      unsigned(cert.size())};
  const gnutls_datum_t keyData{
      reinterpret_cast<unsigned char*>(const_cast<char*>(key.data())),
      unsigned(key.size())};
  const int result = gnutls_certificate_set_x509_key_mem(
      credentials, &certData, &keyData, GNUTLS_X509_FMT_PEM);
  gnutls_certificate_free_credentials(credentials);
  return result < 0 ? gnutls_strerror(result) : "";
}

// Decodes %XX in place, but keeps %00 (and any escape that is not two hex
// digits) as it stands: no byte 0 ever reaches a path or an argument, so
// "/metrics%00.txt" is no name for "/metrics".
std::size_t Unescape(void*, MHD_Connection*, char* text) {
  const auto hex = [](char c) {
    return std::isxdigit(static_cast<unsigned char>(c));
  };
  // Writing in place works because each step writes one character for the one or three it reads,
  // so out never passes in. Decoded text is not read again: "%2541" becomes "%41", not "A".
  char* out = text;
  for (const char* in = text; *in; ++in) {
    // The tests stop at the terminating 0, so a "%" or "%4" at the end reads nothing beyond the
    // text and is copied as it stands.
    if (in[0] == '%' && hex(in[1]) && hex(in[2])) {
      const char digits[3] = {in[1], in[2], 0};
      const char c = char(std::strtol(digits, nullptr, 16));
      if (c != 0) {
        *out++ = c;
        in += 2;
        continue;
      }
    }
    *out++ = in[0] == '+' ? ' ' : in[0];
  }
  *out = 0;
  // The new length, as libmicrohttpd expects from this callback: "a%20b" gives 3.
  return std::size_t(out - text);
}

// Answers at the first call, when the headers are in, so nothing has to be remembered between
// calls and the last argument stays unused.
enum MHD_Result OnRequest(void* self, MHD_Connection* connection,
                          const char* url, const char* method, const char*,
                          const char*, std::size_t* uploadSize, void**) {
  // A body is never wanted; it is skipped.
  *uploadSize = 0;
  return static_cast<HttpServer*>(self)->Answer(connection, url, method)
             ? MHD_YES
             : MHD_NO;
}

// Every opening is matched by one closing; the count that Answer compares with its busy limit
// rests on that.
void OnConnection(void* self, MHD_Connection*, void**,
                  enum MHD_ConnectionNotificationCode code) {
  auto* server = static_cast<HttpServer*>(self);
  if (code == MHD_CONNECTION_NOTIFY_STARTED)
    server->ConnectionOpened();
  else
    server->ConnectionClosed();
}

// One event stream client: where it stands in the feed's events, and the
// part of a chunk libmicrohttpd has not taken yet.
struct Stream {
  // Borrowed: the feed must outlive every stream.
  LiveFeed* feed;
  int keepAliveMs;
  std::uint64_t cursor;
  std::string pending;
  // Set by ReadStream and passed on by EndStream, so that the feed can tell a dropped client from
  // one that left.
  bool dropped = false;
};

// May block for keepAliveMs in Next, which is bearable only because each connection has its own
// thread. The feed is asked again only once pending is used up.
ssize_t ReadStream(void* cls, std::uint64_t, char* buffer, std::size_t max) {
  auto* stream = static_cast<Stream*>(cls);
  if (stream->pending.empty()) {
    StreamChunk chunk =
        stream->feed->Next(&stream->cursor, stream->keepAliveMs);
    switch (chunk.kind) {
      case StreamChunk::kText:
        stream->pending.swap(chunk.text);
        break;
      case StreamChunk::kNothingYet:
        // A line that starts with a colon is a comment in an event stream; browsers ignore it.
        stream->pending = ":\n\n";
        break;
      case StreamChunk::kDropped:
        // Ending with an error cuts the connection off, whereas a closed feed ends the response in
        // the regular way.
        stream->dropped = true;
        return MHD_CONTENT_READER_END_WITH_ERROR;
      case StreamChunk::kClosed:
        return MHD_CONTENT_READER_END_OF_STREAM;
    }
  }
  // With room for 16000 bytes, 40000 pending ones take three calls: 16000, 16000 and 8000.
  const std::size_t n = std::min(max, stream->pending.size());
  std::memcpy(buffer, stream->pending.data(), n);
  stream->pending.erase(0, n);
  return ssize_t(n);
}

// libmicrohttpd calls this when the response is finally released. It pairs with the successful
// OpenStream and must run exactly once for each stream, as it also deletes it.
void EndStream(void* cls) {
  auto* stream = static_cast<Stream*>(cls);
  stream->feed->StreamClosed(stream->dropped);
  delete stream;
}

void OnLog(void* self, const char* format, va_list arguments) {
  static_cast<HttpServer*>(self)->Log(format, arguments);
}

bool ReadFile(const std::string& path, std::string* body) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  *body = text.str();
  // An empty file counts as unreadable.
  return !body->empty();
}

}  // namespace

HttpServer::HttpServer(LiveFeed* feed, const ServerOptions& options)
    : feed_(feed),
      options_(options),
      access_(options.users, options.loginLimits) {}

// Does nothing more if Stop was already called or Start never succeeded.
HttpServer::~HttpServer() { Stop(); }

bool HttpServer::Start(std::string* error) {
  for (const PageFile& f : kPageFiles) files_[f.path] = {f.body, f.type};
  // Read once here and served from memory, so a changed file on disk shows only after the next
  // Start.
  for (const char* name : {"dygraph.min.js", "dygraph.min.css"}) {
    File& file = files_[std::string("/dygraphs/") + name];
    const std::string path = options_.dygraphsDir + "/" + name;
    if (!ReadFile(path, &file.body)) {
      *error = "cannot read the chart library " + path +
               " (Debian's libjs-dygraphs)";
      return false;
    }
    file.type = std::strstr(name, ".css") ? "text/css" : "text/javascript";
  }

  if (!LoadTls(error)) return false;
  serial::NetAddress address;
  std::string why =
      serial::ParseNetAddress("tcp:" + options_.listen, true, &address);
  // Owns the resolved list through freeaddrinfo; it must live until MHD_start_daemon has read the
  // address from it.
  serial::AddressList resolved(nullptr, freeaddrinfo);
  if (why.empty()) resolved = serial::Resolve(address, true, &why);
  if (!why.empty()) {
    *error = "http listen " + options_.listen + ": " + why;
    return false;
  }
  // Must come before the daemon starts: after an earlier Stop the feed is still closed, and the
  // first stream clients would be ended at once.
  feed_->SetStreamsClosed(false);
  // One thread per connection is a must, since ReadStream waits inside its callback.
  const unsigned flags = MHD_USE_THREAD_PER_CONNECTION |
                         MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL |
                         MHD_USE_ERROR_LOG |
                         (resolved->ai_family == AF_INET6 ? MHD_USE_IPv6 : 0) |
                         (tlsCert_.empty() ? 0 : MHD_USE_TLS);
  // Without TLS the two options name no text: libmicrohttpd takes a null
  // as "none".
  const char* cert = tlsCert_.empty() ? nullptr : tlsCert_.c_str();
  // Without a certificate MHD_OPTION_END stands in its option's place and ends the list there, so
  // an option added behind it would be lost on plain HTTP. The values are variadic: each must have
  // exactly the type its option reads.
  const char* key = tlsKey_.empty() ? nullptr : tlsKey_.c_str();
  // The logger comes first, so that every complaint goes through Log.
  daemon_ = MHD_start_daemon(
      flags, 0, nullptr, nullptr, &OnRequest, this, MHD_OPTION_EXTERNAL_LOGGER,
      &OnLog, this, MHD_OPTION_SOCK_ADDR, resolved->ai_addr,
      MHD_OPTION_CONNECTION_LIMIT, options_.maxConnections,
      MHD_OPTION_PER_IP_CONNECTION_LIMIT, options_.maxConnectionsPerAddress,
      MHD_OPTION_CONNECTION_TIMEOUT, options_.idleTimeoutSeconds,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, options_.connectionMemory,
      MHD_OPTION_UNESCAPE_CALLBACK, &Unescape, nullptr,
      MHD_OPTION_NOTIFY_CONNECTION, &OnConnection, this,
      cert ? MHD_OPTION_HTTPS_MEM_CERT : MHD_OPTION_END, cert,
      MHD_OPTION_HTTPS_MEM_KEY, key, MHD_OPTION_END);
  if (!daemon_) {
    *error = "http listen " + options_.listen + ": cannot bind or start";
    return false;
  }
  const MHD_DaemonInfo* info =
      MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
  // Asked back from the daemon, because with port 0 the system chooses one.
  port_ = info ? info->port : 0;
  host_ = address.host;
  return true;
}

void HttpServer::Stop() {
  if (!daemon_) return;
  // Wakes the threads waiting in Next and ends their streams; MHD_stop_daemon waits for the
  // connection threads, so this comes first. For the same reason Stop must not be called from a
  // request's thread.
  feed_->SetStreamsClosed(true);
  MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
}

void HttpServer::Log(const char* format, va_list arguments) {
  // Longer messages are cut to 511 characters.
  char text[512];
  std::vsnprintf(text, sizeof text, format, arguments);
  LogLine(text);
}

void HttpServer::LogLine(const std::string& text) {
  std::string line = "http: " + text;
  while (!line.empty() && line.back() == '\n') line.pop_back();
  {
    // The lock covers the counting only. The log function runs outside it and may be called by
    // several threads at once.
    std::lock_guard<std::mutex> lock(logMutex_);
    const auto now = std::chrono::steady_clock::now();
    // A new second starts with the first line that comes at least one second after the last start,
    // not at the clock's full seconds.
    if (now - logSecond_ >= std::chrono::seconds(1)) {
      logSecond_ = now;
      logLines_ = 0;
    }
    if (++logLines_ > kLogLinesPerSecond) {
      ++logSuppressed_;
      return;
    }
    // The next line let through tells how many were held back: after five it ends in "(and 5 more
    // before)".
    if (logSuppressed_) {
      line += " (and " + std::to_string(logSuppressed_) + " more before)";
      logSuppressed_ = 0;
    }
  }
  if (options_.log)
    options_.log(line);
  else
    std::fprintf(stderr, "%s\n", line.c_str());
}

bool HttpServer::LoadTls(std::string* error) {
  // No certificate means plain HTTP; a key given alone is not looked at.
  if (options_.tlsCert.empty()) return true;
  if (!ReadFile(options_.tlsCert, &tlsCert_) ||
      !ReadFile(options_.tlsKey, &tlsKey_)) {
    *error = "cannot read the TLS certificate " + options_.tlsCert +
             " or its key " + options_.tlsKey;
    return false;
  }
  const std::string why = CheckKeyPair(tlsCert_, tlsKey_);
  if (!why.empty()) {
    *error = "the TLS certificate " + options_.tlsCert + " and key " +
             options_.tlsKey + " are no pair of PEM files GnuTLS takes: " + why;
    return false;
  }
  return true;
}

std::string HttpServer::url() const {
  // An IPv6 host needs brackets, or its colons would run into the port's. Host and port are known
  // only after a successful Start.
  const bool v6 = host_.find(':') != std::string::npos;
  return (tlsCert_.empty() ? "http://" : "https://") +
         (v6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_) + "/";
}

// True means nothing has been queued and the caller goes on; false means the refusal is queued and
// its result is in queued.
bool HttpServer::LetIn(MHD_Connection* connection, int* queued) {
  if (access_.open()) return true;
  char* password = nullptr;
  char* user = MHD_basic_auth_get_username_password(connection, &password);
  const std::string address = ClientAddress(connection);
  // User and password are null when the request brings no login.
  const Access::Verdict verdict =
      access_.Check(address, user, password, NowMs());
  if (password) {
    // The password is wiped before its memory is given back; a plain memset here could be
    // optimized away.
    explicit_bzero(password, std::strlen(password));
    MHD_free(password);
  }
  if (user) MHD_free(user);
  if (verdict == Access::kAllowed) return true;
  if (verdict == Access::kLimited) {
    feed_->LoginRefused(true);
    MHD_Response* response =
        MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
    MHD_add_response_header(
        response, "Retry-After",
        std::to_string(options_.loginLimits.refillMs / 1000).c_str());
    *queued =
        MHD_queue_response(connection, MHD_HTTP_TOO_MANY_REQUESTS, response);
    MHD_destroy_response(response);
    return false;
  }
  // Only a wrong login is counted and logged. Any verdict left over, such as for a request without
  // a login, gets the same 401 below without either.
  if (verdict == Access::kRefused) {
    feed_->LoginRefused(false);
    LogLine("failed login from " + address);
  }
  const std::string body = "log in to see the web view\n";
  MHD_Response* response = MHD_create_response_from_buffer(
      body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
  MHD_add_response_header(response, "Content-Type",
                          "text/plain; charset=utf-8");
  *queued =
      MHD_queue_basic_auth_fail_response(connection, "zumik-gateway", response);
  MHD_destroy_response(response);
  return false;
}

int HttpServer::Answer(MHD_Connection* connection, const char* url,
                       const char* method) {
  int refused = MHD_NO;
  // Comes before all else, so the metrics and the page's files need the login too.
  if (!LetIn(connection, &refused)) return refused;
  // HEAD takes the same path as GET; libmicrohttpd leaves the body out.
  if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 &&
      std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0) {
    MHD_Response* response =
        MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
    MHD_add_response_header(response, "Allow", "GET, HEAD");
    const int queued =
        MHD_queue_response(connection, MHD_HTTP_METHOD_NOT_ALLOWED, response);
    MHD_destroy_response(response);
    return queued;
  }
  // The count includes this connection, and exactly busyConnections are still served. The 503 can
  // be sent only while the limit is below maxConnections, where the daemon itself turns
  // connections away.
  if (connections_ > int(options_.busyConnections))
    return SendError(connection, MHD_HTTP_SERVICE_UNAVAILABLE,
                     "busy: too many connections");
  return AnswerGet(connection, url);
}

int HttpServer::AnswerGet(MHD_Connection* connection, const std::string& path) {
  const auto file = files_.find(path);
  // Paths are looked up in the map and never on disk, so no request can name another file. These
  // are the only answers sent without no-store.
  if (file != files_.end())
    return Send(connection, MHD_HTTP_OK, file->second.body, file->second.type,
                false);
  if (path == "/api/values")
    return Send(connection, MHD_HTTP_OK, feed_->ValuesJson(),
                "application/json");
  if (path == "/api/history") return AnswerHistory(connection);
  if (path == "/api/stations")
    return Send(connection, MHD_HTTP_OK, feed_->StationsJson(),
                "application/json");
  if (path == "/metrics")
    return Send(connection, MHD_HTTP_OK, feed_->MetricsText(),
                "text/plain; version=0.0.4; charset=utf-8");
  if (path == "/events") return AnswerEvents(connection);
  return SendError(connection, MHD_HTTP_NOT_FOUND, "not found");
}

int HttpServer::AnswerHistory(MHD_Connection* connection) {
  const char* name =
      MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "name");
  const char* secondsText =
      MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "seconds");
  if (!name || !*name)
    return SendError(connection, MHD_HTTP_BAD_REQUEST,
                     "name= is missing: /api/history?name=NAME&seconds=N");
  double seconds = kDefaultHistorySeconds;
  if (secondsText) {
    char* end = nullptr;
    seconds = std::strtod(secondsText, &end);
    // Refuses "", "60x" and 0, and also "inf" and "nan", which strtod accepts; "1e3" is a valid
    // 1000.
    if (end == secondsText || *end || !std::isfinite(seconds) || seconds <= 0)
      return SendError(connection, MHD_HTTP_BAD_REQUEST,
                       "seconds= must be a number above 0");
    // Too long a span is shortened rather than refused.
    seconds = std::min(seconds, kMaxHistorySeconds);
  }
  std::string json;
  if (!feed_->HistoryJson(name, seconds, NowMs(), &json))
    return SendError(connection, MHD_HTTP_NOT_FOUND, "no such variable");
  return Send(connection, MHD_HTTP_OK, json, "application/json");
}

int HttpServer::AnswerEvents(MHD_Connection* connection) {
  // Seconds times 500 is half the timeout in milliseconds: 4 s gives 2000, while 30 s gives 15000
  // and is held to 3000.
  const int keepAliveMs =
      std::min(kStreamKeepAliveMs, int(options_.idleTimeoutSeconds) * 500);
  auto* stream = new Stream{feed_, keepAliveMs, 0, {}};
  // Puts the snapshot into pending, so the first ReadStream sends it without waiting for an event.
  if (!feed_->OpenStream(options_.maxStreams, &stream->cursor,
                         &stream->pending)) {
    // A plain delete, not EndStream: the feed did not admit this client, so it must not be told of
    // a closing.
    delete stream;
    return SendError(connection, MHD_HTTP_SERVICE_UNAVAILABLE,
                     "busy: too many event stream clients");
  }
  MHD_Response* response = MHD_create_response_from_callback(
      MHD_SIZE_UNKNOWN, 16 * 1024, &ReadStream, stream, &EndStream);
  if (!response) {
    // Without a response its free callback will not run, so the stream is ended by hand. From here
    // on the response owns it.
    EndStream(stream);
    return MHD_NO;
  }
  MHD_add_response_header(response, "Content-Type", "text/event-stream");
  MHD_add_response_header(response, "Cache-Control", "no-store");
  const int queued = MHD_queue_response(connection, MHD_HTTP_OK, response);
  // If queueing failed this drops the last reference, and EndStream cleans up.
  MHD_destroy_response(response);
  return queued;
}

}  // namespace liveview
