// The timed loop of the serial line comparison (bench/pty_pair.sh), shared
// by its masters so that each is measured and reported the same way.
#ifndef ZUMIK_BENCH_TIMED_EXCHANGES_H
#define ZUMIK_BENCH_TIMED_EXCHANGES_H

#include <sys/resource.h>

#include <chrono>
#include <cstdio>

namespace bench {

inline double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// `exchange()` is one exchange, true when it was answered. The other end
// may still be opening its side: up to 20 tries before the clock starts.
// Then prints "exchanges N failed F seconds S cpu_seconds C" for the timed
// loop; 0 when no exchange failed.
template <typename Exchange>
int TimeExchanges(long exchanges, Exchange exchange) {
  for (int i = 0; i < 20 && !exchange(); ++i) {
  }
  long failed = 0;
  const double cpu0 = CpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  for (long i = 0; i < exchanges; ++i)
    if (!exchange()) ++failed;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0)
          .count();
  std::printf("exchanges %ld failed %ld seconds %.6f cpu_seconds %.6f\n",
              exchanges, failed, seconds, CpuSeconds() - cpu0);
  return failed == 0 ? 0 : 1;
}

}  // namespace bench

#endif  // ZUMIK_BENCH_TIMED_EXCHANGES_H
