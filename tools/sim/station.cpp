#include "station.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sim {

namespace {

using instrument::Bytes;
using instrument::kParameterCount;

// How fast the process follows the setpoint, and the output its target.
constexpr double kProcessLagSeconds = 8.0;
constexpr double kOutputLagSeconds = 1.0;
constexpr double kNoisePerStep = 0.02;
constexpr double kStepSeconds = 0.1;
constexpr int kMostSteps = 1000;

double Clamp(double v, double low, double high) {
  if (!(v >= low)) return low;  // NaN too
  return v > high ? high : v;
}

// Starting values: the process cold below its setpoint, limits and tuning
// at ordinary figures, and the eight program segments rising by segment.
std::array<double, kParameterCount> Defaults(int number, bool belowZero) {
  std::array<double, kParameterCount> v{};
  const double fixed[22] = {20.0,  0.0,  0.0,   100.0, 90.0, 10.0, 5.0, 20.0,
                            120.0, 30.0, 85.0,  15.0,  1.0,  0.0,  1.0, 100.0,
                            0.0,   0.0,  100.0, 0.0,   95.0, 5.0};
  std::copy(fixed, fixed + 22, v.begin());
  v[kSetpoint] = 40.0 + 5.0 * (number % 10);
  if (belowZero) {
    v[kProcessValue] = -5.0;
    v[kSetpoint] = -(20.0 + 5.0 * (number % 10));
  }
  for (int k = 1; k <= 8; ++k) {
    v[19 + 3 * k] = 1.0 * k;        // rate
    v[20 + 3 * k] = 10.0 * k + 20;  // level
    v[21 + 3 * k] = 5.0 * k;        // time
  }
  return v;
}

}  // namespace

Bytes SingleBytes(float value) {
  std::uint32_t w;
  std::memcpy(&w, &value, 4);
  Bytes b(4, '\0');
  for (int i = 0; i < 4; ++i) b[std::size_t(i)] = char((w >> (8 * i)) & 0xFF);
  return b;
}

float SingleValue(const Bytes& bytes) {
  std::uint32_t w = 0;
  for (std::size_t i = 0; i < 4 && i < bytes.size(); ++i)
    w |= std::uint32_t(static_cast<unsigned char>(bytes[i])) << (8 * i);
  float value;
  std::memcpy(&value, &w, 4);
  return value;
}

Station::Station(int number, std::uint64_t seed, bool belowZero,
                 bool movingRegisters)
    : number_(number),
      valueMin_(belowZero ? kValueMinBelowZero : kValueMin),
      movingRegisters_(movingRegisters),
      noise_(seed),
      values_(Defaults(number, belowZero)) {}

double Station::Parameter(int index) const {
  if (index < 0 || index >= kParameterCount) return 0;
  return values_[std::size_t(index)];
}

bool Station::SetParameter(int index, double value) {
  if (index < 0 || index >= kParameterCount) return false;
  values_[std::size_t(index)] = Clamp(value, valueMin_, kValueMax);
  return true;
}

void Station::AdvanceTo(double t) {
  const double span = t - now_;
  if (!(span > 0)) return;
  if (held_) {
    now_ = t;
    return;
  }
  // Long quiet spells are crossed in a bounded number of steps.
  const int steps =
      std::min(kMostSteps, std::max(1, int(std::ceil(span / kStepSeconds))));
  for (int i = 0; i < steps; ++i) Step(span / steps);
  now_ = t;
}

// First-order lags: the process value towards the setpoint, with a little
// noise; the output towards a proportional answer to the error.
void Station::Step(double dt) {
  double& pv = values_[kProcessValue];
  double& op = values_[kOutput];
  const double sp = values_[kSetpoint];
  const double band = std::max(values_[kProportionalBand], 0.1);
  // Shorter steps get less noise; the long steps of a quiet spell no more
  // than a normal one.
  const double noise = kNoisePerStep *
                       std::sqrt(std::min(1.0, dt / kStepSeconds)) *
                       noise_.Signed();
  pv = Clamp(pv + (sp - pv) * dt / (kProcessLagSeconds + dt) + noise, valueMin_,
             kValueMax);
  const double target = Clamp(50.0 + 100.0 * (sp - pv) / band, 0.0, 100.0);
  op = Clamp(op + (target - op) * dt / (kOutputLagSeconds + dt), 0.0, 100.0);
}

Bytes Station::Register(int area, std::uint32_t address) const {
  if (area == 0 && address < std::uint32_t(kParameterCount))
    return SingleBytes(float(values_[address]));
  auto it = registers_.find({area, address});
  if (it != registers_.end()) return it->second;
  if (movingRegisters_ && area == 0)
    return SingleBytes(float(values_[kProcessValue] + double(address)));
  return Bytes(4, '\0');
}

void Station::SetRegister(int area, std::uint32_t address, const Bytes& value) {
  Bytes four = value.substr(0, 4);
  four.resize(4, '\0');
  if (area == 0 && address < std::uint32_t(kParameterCount))
    SetParameter(int(address), SingleValue(four));
  else
    registers_[{area, address}] = four;
}

}  // namespace sim
