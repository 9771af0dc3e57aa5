// Rebuilding the cyclic list from the host's variable descriptors
// (ReCreatReadVarList): split, group, sort and merge, for 1,000 to 100,000
// descriptors, with the fitted growth; multi-station mode over 16 stations
// and over 200 (a line of many instruments, 400 groups with the two areas).
#include <benchmark/benchmark.h>

#include "bench_host.h"
#include "bench_report.h"

namespace {

constexpr int kMaxRegisters = 32;

void Rebuild(benchmark::State& state, const std::string& library,
             bool multiStation, int stations) {
  BenchHost host(library);
  if (!host.error().empty()) {
    state.SkipWithError(host.error().c_str());
    return;
  }
  host.Configure(multiStation, false, kMaxRegisters);
  const int n = int(state.range(0));
  QList<VarDesc> descriptors = MakeDescriptors(n, multiStation, stations);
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

struct Mode {
  const char* name;
  bool multiStation;
  int stations;
};

void Register(const std::vector<LibraryVariant>& variants) {
  const Mode modes[] = {
      {"single", false, 1}, {"multi", true, 16}, {"multi_200", true, 200}};
  for (const Mode& m : modes)
    for (const LibraryVariant& v : variants)
      benchmark::RegisterBenchmark(
          BenchName(v, std::string("rebuild/") + m.name).c_str(),
          [=](benchmark::State& s) {
            Rebuild(s, v.path, m.multiStation, m.stations);
          })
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
