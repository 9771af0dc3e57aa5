// Heap blocks per exchange in the steady state. This program replaces the
// global operator new and, beneath it, malloc and its kin, so that the
// blocks the library, Qt and the host take are all counted; only calls made
// on the benchmark's thread inside the measured loop count.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <new>

#include "bench_host.h"
#include "bench_report.h"

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void __libc_free(void* block);
}

namespace {

struct HeapCounts {
  long blocks;    // malloc, calloc, and realloc of no block
  long reallocs;  // realloc of a block
  long frees;
  long news;  // of the blocks, those taken through operator new
};

__attribute__((tls_model("initial-exec"))) thread_local bool counting = false;
__attribute__((tls_model("initial-exec"))) thread_local HeapCounts counts = {};

}  // namespace

extern "C" {

void* malloc(std::size_t size) {
  if (counting) ++counts.blocks;
  return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
  if (counting) ++counts.blocks;
  return __libc_calloc(count, size);
}

void* realloc(void* block, std::size_t size) {
  if (counting) {
    if (block == nullptr)
      ++counts.blocks;
    else if (size == 0)
      ++counts.frees;
    else
      ++counts.reallocs;
  }
  return __libc_realloc(block, size);
}

void free(void* block) {
  if (counting && block != nullptr) ++counts.frees;
  __libc_free(block);
}

}  // extern "C"

void* operator new(std::size_t size) {
  if (counting) ++counts.news;
  void* block = malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* block) noexcept { free(block); }
void operator delete[](void* block) noexcept { free(block); }
void operator delete(void* block, std::size_t) noexcept { free(block); }
void operator delete[](void* block, std::size_t) noexcept { free(block); }

namespace {

constexpr int kWarmUp = 1000;
constexpr int kMeasured = 10000;

void SetCounters(benchmark::State& state) {
  const auto perIteration = benchmark::Counter::kAvgIterations;
  state.counters["blocks"] =
      benchmark::Counter(double(counts.blocks), perIteration);
  state.counters["frees"] =
      benchmark::Counter(double(counts.frees), perIteration);
  state.counters["reallocs"] =
      benchmark::Counter(double(counts.reallocs), perIteration);
  state.counters["via_new"] =
      benchmark::Counter(double(counts.news), perIteration);
}

// before runs ahead of each step, uncounted.
template <typename Before, typename Step>
void Count(benchmark::State& state, Before before, Step step) {
  for (int i = 0; i < kWarmUp; ++i) {
    before();
    step();
  }
  counts = HeapCounts{};
  for (auto _ : state) {
    before();
    counting = true;
    step();
    counting = false;
  }
  SetCounters(state);
}

template <typename Step>
void Count(benchmark::State& state, Step step) {
  const auto nothing = [] {};
  Count(state, nothing, step);
}

// queued: the host's SetRegisterData of a write runs uncounted, so that
// only the exchange of the write already queued counts.
void ExchangeBlocks(benchmark::State& state, const std::string& library,
                    ExchangeKind kind, bool multiStation, bool queued) {
  BenchHost host(library);
  ExchangeScenario scenario(host, kind, multiStation);
  if (!scenario.error().empty()) {
    state.SkipWithError(scenario.error().c_str());
    return;
  }
  long failed = 0;
  if (queued)
    Count(
        state, [&] { scenario.Queue(); },
        [&] { failed += scenario.Exchange() != ZUMIK_RESULT_DONE; });
  else
    Count(state, [&] { failed += scenario.Run() != ZUMIK_RESULT_DONE; });
  if (failed != 0) state.SkipWithError("an exchange was not accepted");
}

// A host that reads into the same array again and again.
void ReadBlocks(benchmark::State& state, const std::string& library,
                bool multiStation, int registers) {
  BenchHost host(library);
  ExchangeScenario scenario(host, ExchangeKind::kBinaryRead100, multiStation);
  if (!scenario.error().empty()) {
    state.SkipWithError(scenario.error().c_str());
    return;
  }
  QString name;
  QString address = QStringLiteral("0");
  QByteArray data;
  Count(state, [&] {
    host.lib.GetRegisterData(&name, 0, &address, 1, &data, registers);
  });
  if (data.size() != 2 * registers) state.SkipWithError("nothing was read");
}

void RegisterExchange(const std::vector<LibraryVariant>& variants,
                      ExchangeKind kind, bool queued) {
  const std::string name = std::string("blocks/exchange/") + KindName(kind) +
                           (queued ? "_queued" : "");
  for (bool multi : {false, true})
    for (const LibraryVariant& v : variants)
      benchmark::RegisterBenchmark(
          BenchName(v, name + (multi ? "/multi" : "/single")).c_str(),
          [=](benchmark::State& s) {
            ExchangeBlocks(s, v.path, kind, multi, queued);
          })
          ->Iterations(kMeasured);
}

void Register(const std::vector<LibraryVariant>& variants) {
  for (ExchangeKind kind :
       {ExchangeKind::kAsciiPoll, ExchangeKind::kAsciiWrite,
        ExchangeKind::kBinaryRead2, ExchangeKind::kBinaryRead100})
    RegisterExchange(variants, kind, false);
  // The write's exchange alone: the value is queued before it, uncounted.
  RegisterExchange(variants, ExchangeKind::kAsciiWrite, true);
  for (bool multi : {false, true})
    for (int registers : {2, 100})
      for (const LibraryVariant& v : variants)
        benchmark::RegisterBenchmark(
            BenchName(v, std::string("blocks/get_register_data/") +
                             (multi ? "multi/" : "single/") +
                             std::to_string(registers))
                .c_str(),
            [=](benchmark::State& s) {
              ReadBlocks(s, v.path, multi, registers);
            })
            ->Iterations(kMeasured);
}

}  // namespace

int main(int argc, char** argv) {
  Register(LibraryVariants());
  return RunBenchmarks(argc, argv);
}
