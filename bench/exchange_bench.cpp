// The exchange cycle as a host runs it: ComCommunication, the instrument's
// answer, DataCom with decoding; per kind of exchange and station mode, and
// against the length of the cyclic list.
#include <benchmark/benchmark.h>

#include "bench_host.h"
#include "bench_report.h"

namespace {

const ExchangeKind kKinds[] = {
    ExchangeKind::kAsciiPoll, ExchangeKind::kAsciiWrite,
    ExchangeKind::kBinaryRead2, ExchangeKind::kBinaryRead100};

void Exchanges(benchmark::State& state, const std::string& library,
               ExchangeKind kind, bool multiStation, int entries) {
  BenchHost host(library);
  ExchangeScenario scenario(host, kind, multiStation, entries);
  if (!scenario.error().empty()) {
    state.SkipWithError(scenario.error().c_str());
    return;
  }
  long failed = 0;
  for (auto _ : state) failed += scenario.Run() != ZUMIK_RESULT_DONE;
  if (failed != 0) state.SkipWithError("an exchange was not accepted");
  state.SetItemsProcessed(state.iterations());
  state.counters[kWireBytesCounter] = WireBytes(kind);
}

const char* ModeName(bool multiStation) {
  return multiStation ? "multi" : "single";
}

// Each figure of the baseline runs next to the same figure of the current
// library, so that both see the machine in the same state.
void Register(const std::vector<LibraryVariant>& variants) {
  for (ExchangeKind kind : kKinds)
    for (bool multi : {false, true})
      for (const LibraryVariant& v : variants)
        benchmark::RegisterBenchmark(
            BenchName(v, std::string("exchange/") + KindName(kind) + "/" +
                             ModeName(multi))
                .c_str(),
            [=](benchmark::State& s) { Exchanges(s, v.path, kind, multi, 1); });
  // The cost per exchange as the cyclic list grows: one poll per entry, on
  // its own station and address in multi-station mode (one cache entry
  // each).
  for (bool multi : {false, true})
    for (int entries : {1, 10, 100, 1000, 10000})
      for (const LibraryVariant& v : variants)
        benchmark::RegisterBenchmark(
            BenchName(v, std::string("exchange_list/ascii_poll/") +
                             ModeName(multi) + "/" + std::to_string(entries))
                .c_str(),
            [=](benchmark::State& s) {
              Exchanges(s, v.path, ExchangeKind::kAsciiPoll, multi, entries);
            });
}

}  // namespace

int main(int argc, char** argv) {
  Register(LibraryVariants());
  return RunBenchmarks(argc, argv);
}
