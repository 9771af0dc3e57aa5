// The benchmark programs' main: the usual console (and file) output, then
// two summaries: the driver's CPU time per exchange against the time the
// exchange's bytes take on the line, and, when a baseline library was
// measured in the same run, each figure before and after.
#ifndef ZUMIK_BENCH_BENCH_REPORT_H
#define ZUMIK_BENCH_BENCH_REPORT_H

// The counter that marks an exchange benchmark: request plus answer bytes.
constexpr const char* kWireBytesCounter = "wire_bytes";

// Exits 1 when a benchmark stopped with an error.
int RunBenchmarks(int argc, char** argv);

#endif  // ZUMIK_BENCH_BENCH_REPORT_H
