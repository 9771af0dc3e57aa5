// Rebuilding the cyclic list from the host's variable descriptors
// (ReCreatReadVarList): split, group, sort and merge, for 1,000 to 100,000
// descriptors, with the fitted growth; multi-station mode over 16 stations
// and over 200 (a line of many instruments, 400 groups with the two areas).
// Binary frames, which read both areas, so that every descriptor is
// planned. Then one exchange after a rebuild that named registers no frame
// can carry, against their number.
#include <benchmark/benchmark.h>

#include "bench_host.h"
#include "bench_report.h"
#include "instrument.h"

namespace {

constexpr int kMaxRegisters = 32;

void Rebuild(benchmark::State& state, const std::string& library,
             bool multiStation, int stations) {
  BenchHost host(library);
  if (!host.error().empty()) {
    state.SkipWithError(host.error().c_str());
    return;
  }
  host.Configure(multiStation, true, kMaxRegisters);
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

// One exchange (ComCommunication, the answer, DataCom) in ASCII
// multi-station mode, after a rebuild of one variable of area 0 and
// `unsendable` registers of area 1, which no poll frame reads: the rebuild
// makes no request for them, so the exchange costs the same whatever
// their number.
void ExchangeBesideUnsendable(benchmark::State& state,
                              const std::string& library, int unsendable) {
  BenchHost host(library);
  if (!host.error().empty()) {
    state.SkipWithError(host.error().c_str());
    return;
  }
  host.Configure(true, false, 1);
  VarDesc pv{};
  pv.station = 1;
  pv.addressText = QStringLiteral("0");
  pv.name = QStringLiteral("pv");
  pv.count = 1;
  QList<VarDesc> list;
  list.append(pv);
  VarDesc other = pv;
  other.area = 1;
  other.name = QStringLiteral("area1");
  other.count = unsendable;
  if (unsendable > 0) list.append(other);
  host.lib.ReCreatReadVarList(&list);
  const instrument::Bytes bytes =
      instrument::PollAnswer(0, instrument::FormatValueField(12.5));
  QByteArray answer(bytes.data(), int(bytes.size()));
  for (auto _ : state) {
    if (host.lib.ComCommunication() == nullptr) {
      state.SkipWithError("no frame");
      return;
    }
    if (host.lib.DataCom(&answer, answer.size())->resultCode !=
        ZUMIK_RESULT_DONE) {
      state.SkipWithError("an exchange was not accepted");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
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
  for (int unsendable : {0, 1000, 65535})
    for (const LibraryVariant& v : variants)
      benchmark::RegisterBenchmark(
          BenchName(v,
                    "exchange_beside_unsendable/" + std::to_string(unsendable))
              .c_str(),
          [=](benchmark::State& s) {
            ExchangeBesideUnsendable(s, v.path, unsendable);
          });
}

}  // namespace

int main(int argc, char** argv) {
  Register(LibraryVariants());
  return RunBenchmarks(argc, argv);
}
