// One simulated instrument: its parameters, a process that moves on with
// time, and the register image that binary frames read and write.
#ifndef ZUMIK_SIM_STATION_H
#define ZUMIK_SIM_STATION_H

#include <array>
#include <cstdint>
#include <map>
#include <utility>

#include "instrument.h"
#include "random.h"

namespace sim {

// Every value stays within what a five-character field shows; only a
// station whose process runs below zero shows negative values.
constexpr double kValueMin = 0;
constexpr double kValueMinBelowZero = -9999;
constexpr double kValueMax = 99999;

// Parameter indices with a behaviour of their own.
constexpr int kProcessValue = 0;
constexpr int kOutput = 1;
constexpr int kSetpoint = 2;
constexpr int kProportionalBand = 7;

class Station {
 public:
  // belowZero: the process runs below zero (a cold store, say): the
  // setpoint starts negative and the values may go down to -9999.
  // movingRegisters: area 0 addresses beyond the parameters read, until
  // written, as the process value plus the address.
  Station(int number, std::uint64_t seed, bool belowZero = false,
          bool movingRegisters = false);

  int Number() const { return number_; }

  // The value of a parameter index (0 to 45); 0 for any other index.
  double Parameter(int index) const;
  // A written value, clamped to the range; false for no parameter index.
  bool SetParameter(int index, double value);

  // Moves the process on to time t, in seconds on the station's own clock
  // (starting at 0). Times before the last one are ignored; a held station
  // only takes the time.
  void AdvanceTo(double t);

  // Holds the process still (a test that wants a fixed PV), or lets it run.
  void Hold(bool hold) { held_ = hold; }
  bool Held() const { return held_; }

  // The 4 bytes at an address of an area. Area 0 addresses 0 to 45 are the
  // parameters as IEEE singles, least significant byte first; every other
  // address holds what was last written there, zeros at first (or, with
  // moving registers, area 0's the process value plus the address).
  instrument::Bytes Register(int area, std::uint32_t address) const;
  // Stores the first 4 bytes of value; a parameter takes the single they
  // hold.
  void SetRegister(int area, std::uint32_t address,
                   const instrument::Bytes& value);

 private:
  void Step(double dt);

  int number_;
  double valueMin_;
  bool movingRegisters_;
  Random noise_;
  double now_ = 0;
  bool held_ = false;
  std::array<double, instrument::kParameterCount> values_;
  std::map<std::pair<int, std::uint32_t>, instrument::Bytes> registers_;
};

// The 4 bytes of a single, least significant first, and back.
instrument::Bytes SingleBytes(float value);
float SingleValue(const instrument::Bytes& bytes);

}  // namespace sim

#endif  // ZUMIK_SIM_STATION_H
