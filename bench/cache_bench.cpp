// The host's reads of stored values (GetRegisterData): against the size of
// the multi-station register cache, and from reader threads while the cycle
// thread runs exchanges (contention on the cache lock); then binary reads
// decoded into a large cache.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_host.h"
#include "bench_report.h"

namespace {

constexpr int kFillerStation = 2;
constexpr int kReaderStation = 3;
// The values of a binary read of 100 registers.
constexpr int kBinaryReadValues = 50;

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

// A loaded library with its cache filled, and the exchanges its cycle
// thread runs.
struct Prepared {
  std::string what;
  std::unique_ptr<BenchHost> host;
  std::unique_ptr<ExchangeScenario> scenario;
  int entries = 0;
};

// Google Benchmark calls a run's function several times, and a cache that
// walks its entries in order of creation takes seconds to fill with
// 100,000 of them (each new key walks all those before it): the last
// preparation of each library is kept for the next call that asks for the
// same one. A second dlopen of the same file gives the same driver, so
// every run here takes its host from this one place.
std::map<std::string, Prepared> kept;

Prepared& Prepare(const std::string& library, const std::string& what,
                  const std::function<void(Prepared&)>& fill) {
  Prepared& p = kept[library];
  if (p.host != nullptr && p.what == what) return p;
  p.scenario.reset();
  p.host.reset();  // unloaded before the next copy is loaded
  p.what = what;
  p.entries = 0;
  p.host.reset(new BenchHost(library));
  if (p.host->error().empty()) fill(p);
  return p;
}

// Empty when the host loaded and its scenario (if any) went through.
std::string PreparedError(const Prepared& p) {
  if (!p.host->error().empty()) return p.host->error();
  if (p.scenario != nullptr) return p.scenario->error();
  return std::string();
}

void Read(benchmark::State& state, const std::string& library,
          bool multiStation, int registers) {
  const int values = registers / 2;
  const int wanted = multiStation ? int(state.range(0)) : 0;
  Prepared& p =
      Prepare(library,
              std::string("read/") + (multiStation ? "multi/" : "single/") +
                  std::to_string(registers) + "/" + std::to_string(wanted),
              [&](Prepared& q) {
                q.host->Configure(multiStation, false, 128);
                if (multiStation)
                  q.entries = FillCache(*q.host, wanted, values, 0);
                else
                  StoreValues(*q.host, kReaderStation, values);
              });
  if (!PreparedError(p).empty()) {
    state.SkipWithError(PreparedError(p).c_str());
    return;
  }
  BenchHost& host = *p.host;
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
    state.SetComplexityN(p.entries);
    state.counters["cache_entries"] = p.entries;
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
  Prepared* prepared = nullptr;
  BenchHost* host = nullptr;
  std::thread cycle;
  std::atomic<bool> stop{false};
  std::atomic<long> exchanges{0};
  std::atomic<long> failed{0};
  std::chrono::steady_clock::time_point started;
};
ContentionRun* run = nullptr;

void StartRun(const std::string& library, Cycle cycle, int entries) {
  run = new ContentionRun;
  const ExchangeKind kind = cycle == Cycle::kBinaryRead100
                                ? ExchangeKind::kBinaryRead100
                                : ExchangeKind::kAsciiPoll;
  run->prepared = &Prepare(
      library,
      std::string("cycle/") + KindName(kind) + "/" + std::to_string(entries),
      [&](Prepared& q) {
        q.scenario.reset(new ExchangeScenario(*q.host, kind, true));
        if (!q.scenario->error().empty()) return;
        q.entries =
            FillCache(*q.host, entries, 1,
                      kind == ExchangeKind::kAsciiPoll ? 1 : kBinaryReadValues);
      });
  run->host = run->prepared->host.get();
  run->started = std::chrono::steady_clock::now();
  if (cycle == Cycle::kIdle || !PreparedError(*run->prepared).empty()) return;
  run->cycle = std::thread([] {
    while (!run->stop.load(std::memory_order_relaxed)) {
      if (run->prepared->scenario->Run() != ZUMIK_RESULT_DONE) ++run->failed;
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
  state.counters["cache_entries"] = run->prepared->entries;
  const std::string error = PreparedError(*run->prepared);
  if (!error.empty()) state.SkipWithError(error.c_str());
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

// One binary read of 100 registers, exchanged and its 50 values decoded
// into a cache of `entries` entries; the read's own entries are created
// last, behind all the others.
void DecodeIntoCache(benchmark::State& state, const std::string& library) {
  const int entries = int(state.range(0));
  Prepared& p =
      Prepare(library, "decode/" + std::to_string(entries), [&](Prepared& q) {
        q.host->Configure(true, false, 128);
        StoreValues(*q.host, kFillerStation,
                    std::max(0, entries - kBinaryReadValues));
        q.scenario.reset(
            new ExchangeScenario(*q.host, ExchangeKind::kBinaryRead100, true));
        q.entries = std::max(entries, kBinaryReadValues);
      });
  if (!PreparedError(p).empty()) {
    state.SkipWithError(PreparedError(p).c_str());
    return;
  }
  long failed = 0;
  for (auto _ : state) failed += p.scenario->Run() != ZUMIK_RESULT_DONE;
  if (failed != 0) state.SkipWithError("an exchange was not accepted");
  state.SetItemsProcessed(state.iterations());
  state.counters["cache_entries"] = p.entries;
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
          ->Arg(100000)
          ->Complexity();
  for (int registers : {2, 100})
    for (const LibraryVariant& v : variants)
      benchmark::RegisterBenchmark(
          BenchName(v, "get_register_data/single/" + std::to_string(registers))
              .c_str(),
          [=](benchmark::State& s) { Read(s, v.path, false, registers); });
  for (Cycle cycle : {Cycle::kIdle, Cycle::kAsciiPoll, Cycle::kBinaryRead100})
    for (int entries : {100, 10000, 100000})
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
  for (const LibraryVariant& v : variants)
    benchmark::RegisterBenchmark(
        BenchName(v, "decode/binary_read_100/multi").c_str(),
        [=](benchmark::State& s) { DecodeIntoCache(s, v.path); })
        ->Arg(100)
        ->Arg(10000)
        ->Arg(100000);
}

}  // namespace

int main(int argc, char** argv) {
  Register(LibraryVariants());
  const int result = RunBenchmarks(argc, argv);
  kept.clear();  // unloads the libraries while the program still runs
  return result;
}
