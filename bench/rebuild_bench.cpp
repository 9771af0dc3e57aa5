// Rebuilding the cyclic list from the host's variable descriptors
// (ReCreatReadVarList): split, group, sort and merge, for 1,000 to 100,000
// descriptors, with the fitted growth.
#include <benchmark/benchmark.h>

#include "bench_host.h"
#include "bench_report.h"

namespace {

constexpr int kMaxRegisters = 32;

void Rebuild(benchmark::State& state, const std::string& library,
             bool multiStation) {
  BenchHost host(library);
  if (!host.error().empty()) {
    state.SkipWithError(host.error().c_str());
    return;
  }
  host.Configure(multiStation, false, kMaxRegisters);
  const int n = int(state.range(0));
  QList<VarDesc> descriptors = MakeDescriptors(n, multiStation);
  int requests = 0;
  for (auto _ : state) requests = host.lib.ReCreatReadVarList(&descriptors);
  // Single-station mode returns 0; the first request shows the list is
  // there.
  if (multiStation ? requests == 0 : host.lib.ComCommunication() == nullptr)
    state.SkipWithError("the rebuild made no request");
  state.SetComplexityN(n);
  state.counters["descriptors_per_s"] = benchmark::Counter(
      double(n), benchmark::Counter::kIsIterationInvariantRate);
  if (multiStation) state.counters["requests"] = requests;
}

void Register(const std::vector<LibraryVariant>& variants) {
  for (bool multi : {false, true})
    for (const LibraryVariant& v : variants)
      benchmark::RegisterBenchmark(
          BenchName(v, std::string("rebuild/") + (multi ? "multi" : "single"))
              .c_str(),
          [=](benchmark::State& s) { Rebuild(s, v.path, multi); })
          ->RangeMultiplier(10)
          ->Range(1000, 100000)
          ->Unit(benchmark::kMillisecond)
          ->Complexity();
}

}  // namespace

int main(int argc, char** argv) {
  Register(LibraryVariants());
  return RunBenchmarks(argc, argv);
}
