// The web view under abuse: many connections at once, clients that never
// read or never finish a request, oversized requests, floods. What is
// checked is what bounds the harm: every connection ends, errors are HTTP
// errors, the memory stays bounded, and the feed (the gateway's exchange
// loop) goes on without waiting for any of it. The figures are printed
// for docs/reliability.md.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "child_process.h"
#include "sanitized.h"
#include "server_fixture.h"

namespace liveview {
namespace {

using Clock = std::chrono::steady_clock;

// The most the process may grow by under abuse. Under the sanitizers the
// figure says little: AddressSanitizer keeps freed blocks in quarantine
// (256 MiB by default, and 200,000 records are made and freed), and
// ThreadSanitizer shadows every thread's stack; there the bound only
// catches a runaway.
#if defined(ZUMIK_TEST_SANITIZED)
constexpr long kGrowthKiB = 1024 * 1024;
#else
constexpr long kGrowthKiB = 64 * 1024;
#endif

// The longest one hand-over to the feed may take: a safety bound, far
// above what it takes (well under a millisecond), times
// ZUMIK_TIME_LIMIT_SCALE for slow runners.
double TimeLimitScale() {
  const char* scale = std::getenv("ZUMIK_TIME_LIMIT_SCALE");
  return scale ? std::max(1.0, std::atof(scale)) : 1.0;
}
double HandOverLimitMs() { return 500.0 * TimeLimitScale(); }

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Feeds records as fast as it can, as an exchange loop at full speed
// would, and keeps the longest time one hand-over took.
class Feeder {
 public:
  explicit Feeder(LiveFeed* feed) : thread_([this, feed] { Run(feed); }) {}
  ~Feeder() { Finish(); }
  void Finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  double longestMs() const { return longestMs_; }
  long records() const { return records_; }

 private:
  void Run(LiveFeed* feed) {
    while (!stop_) {
      const auto start = Clock::now();
      feed->ValueChanged(
          Rec("flow", float(records_ % 100), WallMs(), Quality::kGood, ""));
      feed->Exchanged({1, 10, false, 1});
      longestMs_ = std::max(longestMs_, SecondsSince(start) * 1000);
      ++records_;
      if (records_ % 64 == 0) std::this_thread::yield();
    }
  }
  std::atomic<bool> stop_{false};
  double longestMs_ = 0;
  long records_ = 0;
  std::thread thread_;
};

// True when the server has closed the connection (the read returns 0 or
// fails) within timeoutMs; what came before the close is dropped.
bool ClosedWithin(int fd, int timeoutMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  char buffer[65536];
  do {
    pollfd p{fd, POLLIN, 0};
    const long left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          end - Clock::now())
                          .count();
    if (poll(&p, 1, int(std::clamp(left, 0L, 100L))) <= 0) continue;
    if (recv(fd, buffer, sizeof buffer, 0) <= 0) return true;
  } while (Clock::now() < end);
  return false;
}

// Connections from another loopback address, as from another host.
std::vector<int> ConnectFrom(const std::string& source, int port, int n) {
  httptest::SetSourceAddress(source);
  std::vector<int> fds;
  for (int i = 0; i < n; ++i) fds.push_back(httptest::Connect(port));
  httptest::SetSourceAddress("0.0.0.0");
  return fds;
}

// The status of GET /metrics once the server answers it with 200, or the
// last one within the seconds: the threads of closed connections end in
// their own time, and until then a newcomer may still be over the limit.
int AnsweredWithin(int port, double seconds) {
  int status = 0;
  const auto end =
      Clock::now() + std::chrono::milliseconds(long(seconds * 1000));
  while (status != 200 && Clock::now() < end) {
    status = httptest::Get(port, "/metrics").status;
    if (status != 200)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return status;
}

TEST_F(ServerTest, AThousandConnectionsAtOnceAreBoundedAndEnd) {
  Start();
  Feeder feeder(&feed_);
  const long rssBefore = testsupport::ResidentKb();
  std::vector<int> held;
  for (int i = 0; i < 1000; ++i) held.push_back(httptest::Connect(port_));
  EXPECT_EQ(std::count(held.begin(), held.end(), -1), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const long rssHeld = testsupport::ResidentKb();
  // A newcomer while the thousand are held is answered 503 or closed, at
  // once: it waits for no one.
  const auto start = Clock::now();
  httptest::Reply newcomer = httptest::Get(port_, "/metrics");
  const double newcomerSeconds = SecondsSince(start);
  EXPECT_TRUE(newcomer.status == 0 || newcomer.status == 503)
      << newcomer.status;
  // The server closes the hundreds queued before it first: a safety
  // bound, scaled for the sanitizers' slower accepts.
  EXPECT_LT(newcomerSeconds, 2.0 * TimeLimitScale());
  // None of them sent a byte: the idle timeout closes every one.
  int closed = 0;
  for (int fd : held) closed += ClosedWithin(fd, 6000);
  for (int fd : held) close(fd);
  EXPECT_EQ(closed, 1000);
  EXPECT_EQ(AnsweredWithin(port_, 5), 200);
  feeder.Finish();
  EXPECT_LT(rssHeld - rssBefore, kGrowthKiB) << "KiB";
  EXPECT_LT(feeder.longestMs(), HandOverLimitMs());
  std::printf(
      "1000 idle connections: RSS +%ld KiB; a newcomer: status %d after "
      "%.3f s; all closed by the server; %ld records fed meanwhile, the "
      "longest hand-over %.3f ms\n",
      rssHeld - rssBefore, newcomer.status, newcomerSeconds, feeder.records(),
      feeder.longestMs());
}

TEST_F(ServerTest, OneAddressThatHoldsEverySlotLeavesOthersServed) {
  Start();
  const std::vector<int> held = ConnectFrom("127.0.0.2", port_, 1000);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // At most maxConnectionsPerAddress of them are kept; the rest are closed.
  int open = 0;
  for (int fd : held) open += fd >= 0 && !ClosedWithin(fd, 0);
  EXPECT_LE(open, int(options_.maxConnectionsPerAddress));
  EXPECT_EQ(httptest::Get(port_, "/metrics").status, 200);
  for (int fd : held)
    if (fd >= 0) close(fd);
  std::printf(
      "1000 connections from one address: %d kept open, the others "
      "closed; another address served\n",
      open);
}

TEST_F(ServerTest, AThousandRequestsAtOnceEachGetAnAnswerOrAClose) {
  Start();
  // From four addresses, so that together they pass the busy mark.
  std::vector<int> fds;
  for (const char* source :
       {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"})
    for (int fd : ConnectFrom(source, port_, 250)) fds.push_back(fd);
  const std::string request =
      "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  for (int fd : fds) httptest::SendAll(fd, request);
  int ok = 0, busy = 0, shut = 0;
  for (int fd : fds) {
    const httptest::Reply reply = httptest::Parse(httptest::ReadFor(fd, 10000));
    ok += reply.status == 200;
    busy += reply.status == 503;
    shut += reply.status == 0;
    close(fd);
  }
  EXPECT_EQ(ok + busy + shut, 1000);
  // Which of them are served and which are busy depends on how many were
  // open at once when each request came; some had an HTTP answer.
  EXPECT_GT(ok + busy, 0);
  EXPECT_EQ(AnsweredWithin(port_, 5), 200);
  std::printf("1000 requests at once: %d answered, %d busy (503), %d closed\n",
              ok, busy, shut);
}

TEST_F(ServerTest, ClientsThatNeverFinishOrNeverReadAreClosed) {
  Start();
  Feeder feeder(&feed_);
  // Each kind from an address of its own, within the limit per address.
  const std::vector<int> half = ConnectFrom("127.0.0.2", port_, 50);
  const std::vector<int> deaf = ConnectFrom("127.0.0.3", port_, 50);
  std::string pipelined;
  for (int k = 0; k < 20; ++k)
    pipelined += "GET /dygraphs/dygraph.min.js HTTP/1.1\r\nHost: x\r\n\r\n";
  for (int i = 0; i < 50; ++i) {
    httptest::SendAll(half[i], "GET /metr");  // and nothing more
    httptest::SendAll(deaf[i], pipelined);    // and never reads
  }
  // The others are served meanwhile.
  EXPECT_EQ(httptest::Get(port_, "/api/values").status, 200);
  const auto start = Clock::now();
  int closed = 0;
  for (int fd : half) closed += ClosedWithin(fd, 8000);
  EXPECT_EQ(closed, 50);
  // A client that never reads is closed once its socket is full and the
  // idle timeout has passed; draining it now shows the close.
  for (int fd : deaf) closed += ClosedWithin(fd, 8000);
  EXPECT_EQ(closed, 100);
  const double seconds = SecondsSince(start);
  for (int fd : half) close(fd);
  for (int fd : deaf) close(fd);
  feeder.Finish();
  EXPECT_LT(feeder.longestMs(), HandOverLimitMs());
  std::printf(
      "50 unfinished requests and 50 clients that never read: all closed "
      "within %.1f s; the longest hand-over meanwhile %.3f ms\n",
      seconds, feeder.longestMs());
}

struct Oversized {
  const char* what;
  std::string request;
  int status;
};

TEST_F(ServerTest, OversizedAndMalformedRequestsGetHttpErrors) {
  Start();
  const std::string longPath(100000, 'a');
  std::string manyHeaders;
  for (int i = 0; i < 1000; ++i)
    manyHeaders +=
        "X-Filler-" + std::to_string(i) + ": " + std::string(80, 'x') + "\r\n";
  const Oversized rows[] = {
      {"a 100 kB URL",
       "GET /" + longPath + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       414},
      {"a 100 kB header",
       "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\nX-Big: " + longPath +
           "\r\n\r\n",
       431},
      {"1000 headers",
       "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + manyHeaders +
           "\r\n",
       431},
      {"no version", "GET /\r\n\r\n", 400},
  };
  for (const Oversized& r : rows) {
    const httptest::Reply reply =
        httptest::Parse(httptest::Exchange(port_, r.request));
    EXPECT_EQ(reply.status, r.status) << r.what;
  }
  // Binary junk gets an error or a close, never a page.
  std::string junk;
  for (int i = 0; i < 4096; ++i) junk += char((i * 7919) & 0xff);
  const httptest::Reply reply =
      httptest::Parse(httptest::Exchange(port_, junk));
  EXPECT_TRUE(reply.status == 0 || reply.status >= 400) << reply.status;
  EXPECT_EQ(httptest::Get(port_, "/").status, 200);
}

TEST_F(ServerTest, AFloodOfRequestsLeavesTheFeedUnhindered) {
  Start();
  Feeder feeder(&feed_);
  std::atomic<int> ok{0}, other{0};
  const auto start = Clock::now();
  std::vector<std::thread> clients;
  for (int t = 0; t < 8; ++t)
    clients.emplace_back([&] {
      const char* paths[] = {"/metrics", "/api/values",
                             "/api/history?name=flow&seconds=60", "/"};
      for (int i = 0; i < 250; ++i)
        (httptest::Get(port_, paths[i % 4]).status == 200 ? ok : other)++;
    });
  for (std::thread& c : clients) c.join();
  const double seconds = SecondsSince(start);
  feeder.Finish();
  EXPECT_EQ(ok + other, 2000);
  EXPECT_GT(ok, 0);
  EXPECT_LT(feeder.longestMs(), HandOverLimitMs());
  std::printf(
      "2000 requests from 8 clients in %.2f s (%d answered 200, %d other); "
      "%ld records fed meanwhile, the longest hand-over %.3f ms\n",
      seconds, ok.load(), other.load(), feeder.records(), feeder.longestMs());
}

TEST_F(ServerTest, EventClientsThatStopReadingAreDroppedNotBuffered) {
  // Long enough that the drop, not the idle timeout, ends the streams, also
  // on a slow runner.
  options_.idleTimeoutSeconds = 60;
  Start();
  std::vector<int> streams;
  for (int i = 0; i < 10; ++i) {
    streams.push_back(httptest::Connect(port_));
    httptest::SendAll(streams.back(),
                      "GET /events HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const long rssBefore = testsupport::ResidentKb();
  // Far more than the sockets hold and than the feed keeps.
  const auto start = Clock::now();
  double longestMs = 0;
  for (int i = 0; i < 200000; ++i) {
    const auto one = Clock::now();
    feed_.ValueChanged(
        Rec("reactor_temp", float(i), WallMs(), Quality::kGood, ""));
    longestMs = std::max(longestMs, SecondsSince(one) * 1000);
  }
  const double feedSeconds = SecondsSince(start);
  const long rssAfter = testsupport::ResidentKb();
  // Reading again, each finds its stream ended: it was dropped.
  int closed = 0;
  for (int fd : streams) closed += ClosedWithin(fd, 8000);
  for (int fd : streams) close(fd);
  EXPECT_EQ(closed, 10);
  const std::string metrics = httptest::Get(port_, "/metrics").body;
  EXPECT_NE(metrics.find("zumik_gateway_http_event_clients 0\n"),
            std::string::npos)
      << metrics;
  EXPECT_NE(metrics.find("zumik_gateway_http_event_clients_dropped_total 10\n"),
            std::string::npos)
      << metrics;
  EXPECT_LT(rssAfter - rssBefore, kGrowthKiB) << "KiB";
  EXPECT_LT(longestMs, HandOverLimitMs());
  std::printf(
      "10 event clients that stopped reading, 200000 records: fed in %.2f s, "
      "the longest hand-over %.3f ms, RSS +%ld KiB; all 10 dropped\n",
      feedSeconds, longestMs, rssAfter - rssBefore);
}

}  // namespace
}  // namespace liveview
