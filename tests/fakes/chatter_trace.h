#pragma once

#include <cstdint>
#include <vector>

// An hour of one channel polled every 100 ms, as a game port gives it: 28 °C, then twice a real
// excursion over the upper limit of 30 °C (up to 32 °C over 8 minutes, 2 minutes there, down
// again over 8 minutes), with noise of standard deviation `noise` °C. The noise comes from a
// seeded generator and plain arithmetic, so every machine replays the same trace.
struct ChatterTrace {
  static constexpr int kTicks = 36000;
  static constexpr int kPeriodMs = 100;
  static constexpr double kLower = 0, kUpper = 30;
  // Minute after minute: where each excursion starts rising and where it is back at 28 °C.
  static constexpr int kExcursion[2][2] = {{10, 28}, {38, 56}};

  // The temperature without noise at `tick`.
  static double clean(int tick) {
    const double minute = tick / 600.0;
    for (const auto& e : kExcursion) {
      const double up = e[0], top = up + 8, down = top + 2, end = e[1];
      if (minute >= up && minute < top) return 28 + (minute - up) / 2;
      if (minute >= top && minute < down) return 32;
      if (minute >= down && minute < end) return 32 - (minute - down) / 2;
    }
    return 28;
  }

  explicit ChatterTrace(double noise, uint64_t seed = 29) : m_state(seed) {
    t.reserve(kTicks);
    for (int i = 0; i < kTicks; ++i) t.push_back(clean(i) + noise * normal());
  }

  std::vector<double> t;

 private:
  // splitmix64, then the sum of four uniforms: near enough to a normal deviate, and exact.
  double uniform() {
    uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * 0x1p-53;
  }
  double normal() {
    const double sum = uniform() + uniform() + uniform() + uniform();
    return (sum - 2) * 1.7320508075688772;  // variance 4/12, scaled to 1
  }

  uint64_t m_state;
};
