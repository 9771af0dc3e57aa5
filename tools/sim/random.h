// A seeded random source whose sequence is the same on every platform: the
// engine's output is fixed by the language, and the conversions are ours.
#ifndef ZUMIK_SIM_RANDOM_H
#define ZUMIK_SIM_RANDOM_H

#include <cstdint>
#include <random>

namespace sim {

class Random {
 public:
  explicit Random(std::uint64_t seed) : engine_(seed) {}
  // Uniform in [0, 1).
  double Unit() { return double(engine_() >> 11) * 0x1.0p-53; }
  // Uniform in [-1, 1).
  double Signed() { return 2 * Unit() - 1; }
  // Uniform in [low, high]; high must not be below low.
  int Between(int low, int high) {
    const auto span = std::uint64_t(high - low) + 1;
    return low + int(engine_() % span);
  }

 private:
  std::mt19937_64 engine_;
};

// Seeds for separate streams drawn from one user seed.
inline std::uint64_t StreamSeed(std::uint64_t seed, std::uint64_t stream) {
  std::uint64_t z = seed + 0x9E3779B97F4A7C15ULL * (stream + 1);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

}  // namespace sim

#endif  // ZUMIK_SIM_RANDOM_H
