// Abuse of the gateway's web view for a while, as the abuse tests do it but
// all at once and without end: a thousand connections held (each one the
// server closes is opened again), event stream clients that never read, a
// flood of requests from eight threads, and oversized requests. Prints
// what the server answered; bench/web_abuse.sh measures the gateway's
// exchange rate meanwhile.
//   zumik_bench_web_abuse PORT SECONDS [SOURCE]
// SOURCE: the loopback address the abuse comes from (127.0.0.2: another
// host than the one that measures).
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "http_client.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Counts {
  std::atomic<long> ok{0}, busy{0}, refused{0}, closed{0}, reopened{0};
};

void Count(Counts* c, int status) {
  if (status == 200)
    ++c->ok;
  else if (status == 503)
    ++c->busy;
  else if (status == 0)
    ++c->closed;
  else
    ++c->refused;
}

void Flood(int port, Clock::time_point end, Counts* c) {
  const char* paths[] = {"/metrics", "/api/values",
                         "/api/history?name=v1&seconds=600", "/"};
  for (int i = 0; Clock::now() < end; ++i)
    Count(c, httptest::Get(port, paths[i % 4]).status);
}

void Oversized(int port, Clock::time_point end, Counts* c) {
  const std::string huge(100000, 'a');
  while (Clock::now() < end) {
    Count(c,
          httptest::Parse(
              httptest::Exchange(
                  port, "GET /" + huge + " HTTP/1.1\r\nHost: x\r\n\r\n", 2000))
              .status);
    Count(c,
          httptest::Parse(
              httptest::Exchange(
                  port, "GET / HTTP/1.1\r\nHost: x\r\nX: " + huge + "\r\n\r\n",
                  2000))
              .status);
  }
}

// Holds n connections, opening again each one the server has closed.
void Hold(int port, int n, Clock::time_point end, Counts* c) {
  std::vector<int> fds(std::size_t(n), -1);
  while (Clock::now() < end) {
    for (int& fd : fds) {
      char byte;
      if (fd >= 0 && recv(fd, &byte, 1, MSG_DONTWAIT) == 0) {
        close(fd);
        fd = -1;
      }
      if (fd < 0) {
        fd = httptest::Connect(port);
        ++c->reopened;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  for (int fd : fds)
    if (fd >= 0) close(fd);
}

// Event stream clients that never read a byte.
void Deaf(int port, int n, Clock::time_point end) {
  std::vector<int> fds;
  for (int i = 0; i < n; ++i) {
    fds.push_back(httptest::Connect(port));
    httptest::SendAll(fds.back(), "GET /events HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  std::this_thread::sleep_until(end);
  for (int fd : fds)
    if (fd >= 0) close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s PORT SECONDS [SOURCE]\n", argv[0]);
    return 2;
  }
  if (argc == 4) httptest::SetSourceAddress(argv[3]);
  const int port = std::atoi(argv[1]);
  const auto end = Clock::now() + std::chrono::seconds(std::atoi(argv[2]));
  Counts c;
  std::vector<std::thread> threads;
  threads.emplace_back(Hold, port, 1000, end, &c);
  threads.emplace_back(Deaf, port, 20, end);
  threads.emplace_back(Oversized, port, end, &c);
  for (int i = 0; i < 8; ++i) threads.emplace_back(Flood, port, end, &c);
  for (std::thread& t : threads) t.join();
  std::printf(
      "abuse: %ld answered 200, %ld busy (503), %ld refused (4xx), %ld closed "
      "without an answer, %ld connections opened to be held\n",
      c.ok.load(), c.busy.load(), c.refused.load(), c.closed.load(),
      c.reopened.load());
  return 0;
}
