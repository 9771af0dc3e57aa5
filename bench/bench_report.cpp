/*
 * Runs the registered benchmarks and prints two tables after the usual console output.
 * SummaryReporter receives finished runs in ReportRuns, reduces those worth comparing to a Figure
 * each, and prints from that list in Finalize, once no more runs can come. The counter named in
 * the header selects the rows of the wire table, and the label in front of a benchmark's name
 * pairs the rows of the comparison. Runs with errors get no Figure but decide the exit code.
 */
#include "bench_report.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr int kBitsPerByte = 10;  // start, eight data bits, stop
constexpr double kBauds[] = {9600.0, 115200.0};

struct Figure {
  std::string name;  // without the library label
  std::string label;
  double cpuNs = 0;
  benchmark::UserCounters counters;
};

// Arguments the format does not use are ignored. All are doubles, so a format may hold only
// floating-point conversions, five at most; text beyond 255 characters is cut.
std::string Format(const char* format, double a, double b = 0, double c = 0,
                   double d = 0, double e = 0) {
  char line[256];
  std::snprintf(line, sizeof line, format, a, b, c, d, e);
  return line;
}

// The text, blank-filled to at least width characters.
std::string Pad(const std::string& text, std::size_t width) {
  return text.size() >= width ? text
                              : text + std::string(width - text.size(), ' ');
}

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  explicit SummaryReporter(OutputOptions options) : ConsoleReporter(options) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) Keep(run);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    PrintWireShare();
    PrintComparison();
  }

 private:
  // Single runs, or the median of repeated ones; no fitted curves.
  void Keep(const Run& run) {
    // Counted ahead of the filters below, so that a failed run still reaches the exit code.
    if (run.error_occurred) ++errors_;
    if (run.error_occurred || run.report_big_o || run.report_rms) return;
    // With five repetitions the single runs are passed over and their median alone becomes a
    // figure.
    const bool single =
        run.run_type == Run::RT_Iteration && run.repetitions <= 1;
    const bool median =
        run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
    if (!single && !median) return;
    Figure f;
    f.name = run.run_name.str();
    // "baseline/exchange/ascii_poll/single" becomes label "baseline" and name
    // "exchange/ascii_poll/single". A name without either prefix keeps an empty label and stays
    // out of the comparison.
    for (const char* label : {"baseline/", "current/"}) {
      const std::string prefix = label;
      if (f.name.compare(0, prefix.size(), prefix) == 0) {
        f.label = prefix.substr(0, prefix.size() - 1);
        f.name = f.name.substr(prefix.size());
      }
    }
    // The time is per iteration in the run's own unit, and the multiplier is that unit's count per
    // second: 2.5 us gives 2.5 * 1e9 / 1e6 = 2500 ns.
    f.cpuNs = run.GetAdjustedCPUTime() * 1e9 /
              benchmark::GetTimeUnitMultiplier(run.time_unit);
    f.counters = run.counters;
    figures_.push_back(f);
  }

  void PrintWireShare() {
    std::ostream& out = GetOutputStream();
    bool header = false;
    for (const Figure& f : figures_) {
      auto wire = f.counters.find(kWireBytesCounter);
      if (wire == f.counters.end()) continue;
      if (!header) {
        out << "\nDriver CPU per exchange against the wire time of its bytes"
               " (10 bits a byte)\n"
            << Pad("exchange", 52)
            << "  bytes   CPU ns    wire 9600     share  wire 115200     "
               "share\n";
        header = true;
      }
      out << Pad(f.label.empty() ? f.name : f.label + "/" + f.name, 52);
      const double bytes = wire->second.value;
      out << Format(" %6.0f %8.0f", bytes, f.cpuNs);
      for (double baud : kBauds) {
        // 12 bytes at 9600 baud are 120 bits, or 12,500,000 ns; 2500 ns of CPU time are then a
        // share of 0.02%.
        const double wireNs = bytes * kBitsPerByte / baud * 1e9;
        out << Format(" %9.1f us %8.4f%%", wireNs / 1e3,
                      100.0 * f.cpuNs / wireNs);
      }
      out << '\n';
    }
  }

  void PrintComparison() {
    std::map<std::string, std::map<std::string, const Figure*>> byName;
    std::vector<std::string> order;
    for (const Figure& f : figures_) {
      if (f.label.empty()) continue;
      // Tested before the next line creates the key. The vector keeps the order of the runs, which
      // the map would replace by sorting.
      if (byName.find(f.name) == byName.end()) order.push_back(f.name);
      // The pointers hold because figures_ does not grow while the tables are printed.
      byName[f.name][f.label] = &f;
    }
    std::ostream& out = GetOutputStream();
    bool header = false;
    for (const std::string& name : order) {
      const auto& pair = byName[name];
      auto before = pair.find("baseline");
      auto after = pair.find("current");
      // A figure measured for one library only, say because the other's run failed, has no row.
      if (before == pair.end() || after == pair.end()) continue;
      if (!header) {
        out << "\nBaseline against current library, same run\n"
            << Pad("figure", 60) << "       before        after   change\n";
        header = true;
      }
      PrintPair(out, name + " cpu_ns", before->second->cpuNs,
                after->second->cpuNs);
      // Wire bytes belong to the exchange rather than the driver, and a counter at zero on both
      // sides shows no change, so neither gets a row.
      for (const auto& c : before->second->counters) {
        auto other = after->second->counters.find(c.first);
        if (other == after->second->counters.end() ||
            c.first == kWireBytesCounter ||
            (c.second.value == 0 && other->second.value == 0))
          continue;
        PrintPair(out, name + " " + c.first, c.second.value,
                  other->second.value);
      }
    }
  }

  static void PrintPair(std::ostream& out, const std::string& what,
                        double before, double after) {
    // One value of 1e7 or more switches both columns to four significant digits: 12345678 prints
    // as 1.235e+07.
    const char* format =
        before < 1e7 && after < 1e7 ? " %12.1f %12.1f" : " %12.4g %12.4g";
    out << Pad(what, 60) << Format(format, before, after);
    // No percentage can be formed from a zero baseline. 200 to 150 prints -25.0%, a gain for a
    // time but a loss for a rate such as cycle_exchanges_per_s.
    if (before != 0)
      out << Format(" %+7.1f%%", 100.0 * (after - before) / before);
    out << '\n';
  }

  std::vector<Figure> figures_;

 public:
  // Runs that stopped with an error (a failed exchange, a wrong value).
  int errors() const { return errors_; }

 private:
  int errors_ = 0;
};

// Colour only on a terminal, and never when the flag asks for none.
benchmark::ConsoleReporter::OutputOptions Options(int argc, char** argv) {
  bool color = isatty(STDOUT_FILENO) != 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--benchmark_color=false" || arg == "--benchmark_color=no")
      color = false;
  }
  return color ? benchmark::ConsoleReporter::OO_Defaults
               : benchmark::ConsoleReporter::OO_Tabular;
}

// The first benchmark would otherwise run while the core is still waking
// up to its full clock.
void WarmUp() {
  const auto end =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  // volatile makes each addition a real store, which the optimiser may not drop.
  volatile unsigned spin = 0;
  while (std::chrono::steady_clock::now() < end) spin = spin + 1;
}

}  // namespace

int RunBenchmarks(int argc, char** argv) {
  // Read before Initialize, which removes the flags it recognises from argv, the colour flag among
  // them.
  const benchmark::ConsoleReporter::OutputOptions options = Options(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  WarmUp();
  SummaryReporter reporter(options);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.errors() == 0 ? 0 : 1;
}
