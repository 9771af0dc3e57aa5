// The host's reads of stored values (GetRegisterData): against the size of
// the multi-station register cache, whose lookup walks the entries in order
// of creation, and from reader threads while the cycle thread runs
// exchanges (contention on the cache lock).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "bench_host.h"
#include "bench_report.h"

namespace {

constexpr int kFillerStation = 2;
constexpr int kReaderStation = 3;

// Stores one value at each of `count` addresses of a station, through
// SetRegisterData in the local write mode; every new address is a new
// cache entry in multi-station mode.
void StoreValues(BenchHost& host, int station, int count) {
  const int mode = host.info.writeMode;
  host.info.writeMode = 1;
  QString name = QStringLiteral("filler");
  QByteArray value = SingleBytes(1.0f);
  for (int a = 0; a < count; ++a) {
    QString address = QString::number(a);
    host.lib.SetRegisterData(&name, 0, &address, station, &value, 2, 0, 0);
  }
  host.info.writeMode = mode;
}

// Fills the cache to `entries` entries, the reader's `values` values last,
// so that every lookup of the reader walks the whole cache.
int FillCache(BenchHost& host, int entries, int values, int already) {
  const int filler = std::max(0, entries - values - already);
  StoreValues(host, kFillerStation, filler);
  StoreValues(host, kReaderStation, values);
  return already + filler + values;
}

void Read(benchmark::State& state, const std::string& library,
          bool multiStation, int registers) {
  BenchHost host(library);
  if (!host.error().empty()) {
    state.SkipWithError(host.error().c_str());
    return;
  }
  host.Configure(multiStation, false, 128);
  const int values = registers / 2;
  const int entries =
      multiStation ? FillCache(host, int(state.range(0)), values, 0) : 0;
  if (!multiStation) StoreValues(host, kReaderStation, values);
  QString name;
  QString address = QStringLiteral("0");
  QByteArray data;
  for (auto _ : state)
    host.lib.GetRegisterData(&name, 0, &address, kReaderStation, &data,
                             registers);
  if (data != SingleBytes(1.0f).repeated(values))
    state.SkipWithError("the values read are not those stored");
  state.SetItemsProcessed(state.iterations());
  if (multiStation) {
    state.SetComplexityN(entries);
    state.counters["cache_entries"] = entries;
  }
}

// What the cycle thread does meanwhile.
enum class Cycle { kIdle, kAsciiPoll, kBinaryRead100 };

const char* CycleName(Cycle c) {
  switch (c) {
    case Cycle::kIdle:
      return "idle";
    case Cycle::kAsciiPoll:
      return "ascii_poll";
    case Cycle::kBinaryRead100:
      return "binary_read_100";
  }
  return "?";
}

// The library, the cycle thread and the cache, shared by the reader
// threads of one run; made and ended by reader 0.
struct ContentionRun {
  std::unique_ptr<BenchHost> host;
  std::unique_ptr<ExchangeScenario> scenario;
  std::thread cycle;
  std::atomic<bool> stop{false};
  std::atomic<long> exchanges{0};
  std::atomic<long> failed{0};
  int entries = 0;
  std::chrono::steady_clock::time_point started;
};
ContentionRun* run = nullptr;

void StartRun(const std::string& library, Cycle cycle, int entries) {
  run = new ContentionRun;
  run->host.reset(new BenchHost(library));
  const ExchangeKind kind = cycle == Cycle::kBinaryRead100
                                ? ExchangeKind::kBinaryRead100
                                : ExchangeKind::kAsciiPoll;
  run->scenario.reset(new ExchangeScenario(*run->host, kind, true));
  if (!run->scenario->error().empty()) return;
  run->entries = FillCache(*run->host, entries, 1,
                           kind == ExchangeKind::kAsciiPoll ? 1 : 50);
  run->started = std::chrono::steady_clock::now();
  if (cycle == Cycle::kIdle) return;
  run->cycle = std::thread([] {
    while (!run->stop.load(std::memory_order_relaxed)) {
      if (run->scenario->Run() != ZUMIK_RESULT_DONE) ++run->failed;
      run->exchanges.fetch_add(1, std::memory_order_relaxed);
    }
  });
}

void EndRun(benchmark::State& state) {
  run->stop = true;
  if (run->cycle.joinable()) run->cycle.join();
  const double seconds = std::chrono::duration<double>(
                             std::chrono::steady_clock::now() - run->started)
                             .count();
  state.counters["cycle_exchanges_per_s"] = double(run->exchanges) / seconds;
  state.counters["cache_entries"] = run->entries;
  if (run->failed != 0) state.SkipWithError("an exchange was not accepted");
  delete run;
  run = nullptr;
}

double Percentile(std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  const std::size_t i = std::size_t(p * double(sorted.size() - 1));
  return sorted[i];
}

void ReadWhileCycling(benchmark::State& state, const std::string& library,
                      Cycle cycle, int entries) {
  if (state.thread_index() == 0) StartRun(library, cycle, entries);
  std::vector<double> ns;
  ns.reserve(1 << 20);
  QString name;
  QString address = QStringLiteral("0");
  QByteArray data;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    run->host->lib.GetRegisterData(&name, 0, &address, kReaderStation, &data,
                                   2);
    const Clock::time_point t1 = Clock::now();
    if (ns.size() < ns.capacity())
      ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
  }
  std::sort(ns.begin(), ns.end());
  const auto avg = benchmark::Counter::kAvgThreads;
  state.counters["p50_ns"] = benchmark::Counter(Percentile(ns, 0.50), avg);
  state.counters["p99_ns"] = benchmark::Counter(Percentile(ns, 0.99), avg);
  state.counters["p999_ns"] = benchmark::Counter(Percentile(ns, 0.999), avg);
  state.counters["max_ns"] =
      benchmark::Counter(ns.empty() ? 0 : ns.back(), avg);
  if (data != SingleBytes(1.0f)) state.SkipWithError("wrong value read");
  if (state.thread_index() == 0) EndRun(state);
}

void Register(const std::vector<LibraryVariant>& variants) {
  for (int registers : {2, 10, 100})
    for (const LibraryVariant& v : variants)
      benchmark::RegisterBenchmark(
          BenchName(v, "get_register_data/multi/" + std::to_string(registers))
              .c_str(),
          [=](benchmark::State& s) { Read(s, v.path, true, registers); })
          ->Arg(10)
          ->Arg(100)
          ->Arg(1000)
          ->Arg(10000)
          ->Complexity();
  for (int registers : {2, 100})
    for (const LibraryVariant& v : variants)
      benchmark::RegisterBenchmark(
          BenchName(v, "get_register_data/single/" + std::to_string(registers))
              .c_str(),
          [=](benchmark::State& s) { Read(s, v.path, false, registers); });
  for (Cycle cycle : {Cycle::kIdle, Cycle::kAsciiPoll, Cycle::kBinaryRead100})
    for (int entries : {100, 10000})
      for (int threads : {1, 2, 4})
        for (const LibraryVariant& v : variants)
          benchmark::RegisterBenchmark(
              BenchName(v, std::string("contention/") + CycleName(cycle) + "/" +
                               std::to_string(entries))
                  .c_str(),
              [=](benchmark::State& s) {
                ReadWhileCycling(s, v.path, cycle, entries);
              })
              ->Threads(threads)
              ->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) {
  Register(LibraryVariants());
  return RunBenchmarks(argc, argv);
}
