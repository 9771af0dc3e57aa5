/*
 * Builds two sample plants and plays their variables into a LiveFeed from a background thread. Run
 * wakes about every kTickMs and calls Tick, which takes the next perTick_ variables in rotation
 * and reports an exchange and a value record for those that are read. LineDown runs on the
 * caller's thread and shares mutex_ and down_ with Run, so a line change falls between ticks. The
 * feed must outlive the PlantFeed, whose destructor joins the thread.
 */
#include "plant_feed.h"

#include <zumik.h>

#include <cmath>
#include <cstdio>
#include <ctime>

namespace liveview {
namespace {

constexpr int kTickMs = 100;

bool NeverRead(const Variable& v) {
  return v.name.find("spare") != std::string::npos;
}

}  // namespace

std::int64_t WallMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch())
      .count();
}

std::string IsoTime(std::int64_t ms) {
  const std::time_t seconds = std::time_t(ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ",
                utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                utc.tm_min, utc.tm_sec, int(ms % 1000));
  return text;
}

ValueRecord Rec(const std::string& name, std::optional<float> value,
                std::int64_t ms, Quality quality, const std::string& reason) {
  ValueRecord r;
  r.name = name;
  r.unit = name == "flow" ? "m3/h" : name == "reactor_temp" ? "degC" : "";
  r.hasValue = value.has_value();
  r.value = value.value_or(0);
  r.time = IsoTime(ms);
  r.quality = quality;
  r.reason = reason;
  return r;
}

Plant SmallPlant() {
  return {"small",
          {{"reactor_temp", 1, "degC", 1, "1:PV", 1, false},
           {"reactor_sp", 1, "degC", 1, "1:SP", 1, true},
           {"flow", 2, "m3/h", 1, "2:PV", 2, false},
           {"level", 2, "%", 2, "2:OP", 1, false},
           {"pressure", 3, "bar", 2, "3:PV", 2, false},
           {"spare_in", 3, "", 2, "3:OP", 1, false}},
          "",
          {"degC", "m3/h", "%", "bar", ""}};
}

Plant LargePlant(int stations) {
  // The units follow the picks: three are in degC and share a chart, the pressure makes the
  // second.
  Plant p{"large",
          {},
          "#trend=st01_temp0,st01_sp0,st03_temp1,st01_press0",
          {"degC", "bar"}};
  const struct {
    const char* kind;
    const char* unit;
    bool step;
  } kinds[] = {{"temp", "degC", false},
               {"press", "bar", false},
               {"flow", "m3/h", false},
               {"level", "%", false},
               {"sp", "degC", true}};
  for (int station = 1; station <= stations; ++station)
    for (const auto& k : kinds)
      for (int i = 0; i < 8; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "st%02d_%s%d", station, k.kind, i);
        // The count in the address runs on across stations: with 40 variables each, station 1
        // starts at "1:0:0:2" and station 2 at "2:0:80:2".
        p.variables.push_back(
            {name, station, k.unit, 1,
             std::to_string(station) +
                 ":0:" + std::to_string(p.variables.size() * 2) + ":2",
             1, k.step});
      }
  // Renames the last set point, st25_sp7 by default, so that NeverRead matches it; stations must
  // be at least 1 for there to be one.
  p.variables.back().name =
      "st" + std::to_string(stations) + "_spare";  // never read
  return p;
}

// The share per tick is rounded up so that it is at least 1: 6 variables give 0.6, hence 1, and
// 1,000 give 100. thread_ is declared last in the class, so Run starts with the other members
// ready.
PlantFeed::PlantFeed(LiveFeed* feed, const std::vector<Variable>& variables,
                     double recordsPerSecond)
    : feed_(feed),
      variables_(variables),
      perTick_(std::size_t(std::ceil(
          (recordsPerSecond > 0 ? recordsPerSecond : double(variables.size())) *
          kTickMs / 1000))),
      thread_([this] { Run(); }) {}

PlantFeed::~PlantFeed() {
  // Run looks at stop_ once a tick, so the join can take about kTickMs.
  stop_ = true;
  thread_.join();
}

void PlantFeed::LineDown(bool down) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (down) {
    feed_->LineDown("line", "gone");
    // Ticks are silent while the line is down, so the stale records go out here; under the lock no
    // good record can slip in after them.
    for (const Variable& v : variables_)
      if (!NeverRead(v))
        feed_->ValueChanged(Record(v, 0, Quality::kStale, "line down: gone"));
  } else {
    feed_->LineUp("line");
  }
  down_ = down;
}

ValueRecord PlantFeed::Record(const Variable& v, int tick, Quality q,
                              const std::string& why) const {
  // Runs from 20 to 24.875 in steps of 0.125: tick 5 at station 3 gives 8 / 8, so 21.
  ValueRecord r =
      Rec(v.name, 20.0f + float((tick + v.station) % 40) / 8, WallMs(), q, why);
  r.unit = v.unit;
  r.station = v.station;
  return r;
}

void PlantFeed::Run() {
  for (int tick = 0; !stop_; ++tick) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!down_) Tick(tick);
    }
    // Sleeps outside the lock so that LineDown can get in.
    std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs));
  }
}

void PlantFeed::Tick(int tick) {
  for (std::size_t n = 0; n < perTick_ && !variables_.empty(); ++n) {
    const Variable& v = variables_[next_];
    next_ = (next_ + 1) % variables_.size();
    // Uses up its turn in the tick but sends nothing.
    if (NeverRead(v)) continue;
    const bool off = v.station == off_;
    feed_->Exchanged({off ? ZUMIK_FAIL_NO_ANSWER + 1 : ZUMIK_RESULT_DONE, 20,
                      false, v.station});
    if (!off) feed_->StationAnswered(v.station, IsoTime(WallMs()));
    if (off)
      feed_->ValueChanged(Record(v, tick, Quality::kBad, "no answer"));
    else if (v.name == "reactor_sp")
      feed_->ValueChanged(Record(v, tick, Quality::kBad, "check failed"));
    else
      feed_->ValueChanged(Record(v, tick, Quality::kGood, ""));
    ++records_;
  }
}

}  // namespace liveview
