// The line of instruments: takes request frames, answers them as the
// stations would, and lets the fault rules spoil some answers. No I/O here;
// the caller puts the pieces on the line.
#ifndef ZUMIK_SIM_SIMULATOR_H
#define ZUMIK_SIM_SIMULATOR_H

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "command.h"
#include "faults.h"
#include "instrument.h"
#include "sim/report.h"
#include "station.h"

namespace sim {

struct SimConfig {
  std::vector<int> stations{1, 2};
  std::vector<int> belowZero;  // stations whose process runs below zero
  // Area 0 beyond the parameters moves with each station's process.
  bool movingRegisters = false;
  std::uint64_t seed = 1;
  std::vector<FaultRule> faults;
  Timing timing;
};

struct Reply {
  std::uint64_t number = 0;  // of the request, from 1
  instrument::Request request;
  std::vector<Piece> pieces;  // empty: nothing goes on the line
  std::string silence;        // why there is no answer, when there is none
  std::optional<FaultEvent> fault;
};

class Simulator {
 public:
  explicit Simulator(const SimConfig& config);

  // One request frame as the scanner gave it, received t seconds after the
  // start.
  Reply Handle(const instrument::Bytes& frame, double t);

  // Carries out a command of a preset or of the control channel, which
  // runs on a thread of its own: between two requests, never during one.
  // The reply: "ok", "ok WHAT" or "error: WHY".
  std::string Apply(const Command& command);

  // The stations there, answering or not, in order.
  std::vector<int> StationNumbers();

  // A configured station, or nullptr. Not while commands may come.
  Station* Find(int number);

  Totals& totals() { return totals_; }
  const Totals& totals() const { return totals_; }

 private:
  void Count(const instrument::Request& r);
  std::string Silence(const instrument::Request& r);
  instrument::Bytes Serve(Station& station, const instrument::Request& r);
  Station& WrongStation(int addressed);
  std::string Set(const Command& c);
  std::string Get(const Target& target);
  std::string Switch(const Command& c);
  std::string Fault(const Command& c);
  std::string List(Command::Kind kind);

  std::mutex mutex_;  // Handle and Apply, one at a time
  std::vector<int> belowZero_;
  bool movingRegisters_;
  std::map<int, Station> stations_;
  std::set<int> off_;                 // there, but silent
  std::map<int, Station> strangers_;  // answer in place of another
  std::uint64_t seed_;
  Timing timing_;
  FaultInjector faults_;
  Totals totals_;
  std::uint64_t requests_ = 0;
};

// A value field as a write frame may carry it: five characters, blanks in
// front, digits with at most one point.
bool ValidValueText(const instrument::Bytes& text);

}  // namespace sim

#endif  // ZUMIK_SIM_SIMULATOR_H
