// A plant as the web view's browser tests and benchmark see it: its
// variables, small or large, and a thread that feeds their records to a
// LiveFeed as the gateway's loop would, with a station that stops
// answering and a line that goes down when the test says so.
#ifndef ZUMIK_TESTS_GATEWAY_HTTP_PLANT_FEED_H
#define ZUMIK_TESTS_GATEWAY_HTTP_PLANT_FEED_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "live_feed.h"

namespace liveview {

std::int64_t WallMs();
// A time as the gateway stamps its records: "2026-12-30T14:02:20.387Z".
std::string IsoTime(std::int64_t ms);
// A record as the gateway makes them; "flow" is in m3/h, "reactor_temp"
// in degC.
ValueRecord Rec(const std::string& name, std::optional<float> value,
                std::int64_t ms, Quality quality, const std::string& reason);

struct Plant {
  const char* name;
  std::vector<Variable> variables;
  std::string picks;  // the page's address fragment; empty: its default
  std::vector<std::string> units;  // of the charts the picks make
};

inline void PrintTo(const Plant& plant, std::ostream* out) {
  *out << plant.name;
}

// 6 variables on 3 stations; the last one never read.
Plant SmallPlant();
// Stations of 40 variables each (temperatures, pressures, flows, levels
// and set points), 25 of them by default: 1,000 variables; the last one
// never read.
Plant LargePlant(int stations = 25);

// Records every 100 ms, each variable's once a second unless the rate
// (records a second, all variables together) says otherwise: good values,
// but none from the station that is off and nothing at all while the line
// is down. A variable named reactor_sp answers with a bad check
// throughout.
class PlantFeed {
 public:
  PlantFeed(LiveFeed* feed, const std::vector<Variable>& variables,
            double recordsPerSecond = 0);
  ~PlantFeed();
  void StationOff(int station) { off_ = station; }
  void LineDown(bool down);
  std::uint64_t records() const { return records_; }

 private:
  ValueRecord Record(const Variable& v, int tick, Quality q,
                     const std::string& why) const;
  void Run();
  void Tick(int tick);

  LiveFeed* const feed_;
  const std::vector<Variable> variables_;
  const std::size_t perTick_;
  std::size_t next_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> off_{-1};
  std::atomic<std::uint64_t> records_{0};
  std::mutex mutex_;  // a line change and a tick do not interleave
  bool down_ = false;
  std::thread thread_;
};

}  // namespace liveview

#endif  // ZUMIK_TESTS_GATEWAY_HTTP_PLANT_FEED_H
