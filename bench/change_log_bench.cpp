// What the store's file costs on a disk: the append of a batch of kept
// changes (records the size of a float's change with its name and unit),
// the fdatasync that follows it, as the store's thread does at most once a
// second, and the read back of a full file on a restart.
//
//   zumik_bench_change_log [DIR]   (the file lies in DIR, ".": the disk to
//                                  measure, not a tmpfs)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "change_log.h"
#include "change_store.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double Quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, std::size_t(q * double(v.size())))];
}

std::string Record(int i) {
  gateway::ValueRecord r;
  r.name = "reactor_temp";
  r.unit = "degC";
  r.hasValue = true;
  r.value = 20 + i * 0.01;
  r.readMs = 1700000000000 + i;
  r.quality = gateway::Quality::kGood;
  return gateway::EncodeChange(r, std::uint64_t(i) + 1);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = std::string(argc > 1 ? argv[1] : ".") +
                           "/zumik-bench-" + std::to_string(::getpid()) +
                           ".queue";
  const std::uint64_t most = 64ull << 20;
  for (int batch : {10, 1000}) {
    ::unlink(path.c_str());
    gateway::ChangeLog log;
    std::string error;
    if (!log.Open(path, most, &error)) {
      std::fprintf(stderr, "change log bench: %s\n", error.c_str());
      return 1;
    }
    std::vector<double> appends, syncs;
    long dropped = 0;
    int n = 0;
    for (int round = 0; round < 200; ++round) {
      std::vector<std::string> records;
      for (int i = 0; i < batch; ++i) records.push_back(Record(n++));
      Clock::time_point start = Clock::now();
      if (!log.Append(records, &dropped, &error)) {
        std::fprintf(stderr, "change log bench: %s\n", error.c_str());
        return 1;
      }
      appends.push_back(Since(start) / batch);
      start = Clock::now();
      if (!log.Sync(&error)) {
        std::fprintf(stderr, "change log bench: %s\n", error.c_str());
        return 1;
      }
      syncs.push_back(Since(start));
    }
    std::printf(
        "change log: batches of %d records of %zu bytes: append %.2f us a "
        "record (p50), fdatasync p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
        batch, Record(0).size() + 8, Quantile(appends, 0.5) * 1e6,
        Quantile(syncs, 0.5) * 1e3, Quantile(syncs, 0.99) * 1e3,
        Quantile(syncs, 1.0) * 1e3);
  }
  // A restart reads back what the last run kept: the file of the last
  // batches, 200,000 records.
  const Clock::time_point start = Clock::now();
  gateway::ChangeLog log;
  std::string error;
  if (!log.Open(path, most, &error)) {
    std::fprintf(stderr, "change log bench: %s\n", error.c_str());
    return 1;
  }
  std::printf(
      "change log: %ld records (%.1f MiB) read back on open in %.0f ms\n",
      log.records(), double(log.fileBytes()) / (1 << 20), Since(start) * 1e3);
  ::unlink(path.c_str());
  return 0;
}
