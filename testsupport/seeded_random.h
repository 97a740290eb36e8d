#pragma once

#include <cstdint>

namespace tamor::sim {

// SplitMix64: fully specified here so that a seed gives the same faults on every compiler and
// standard library (the standard distributions are not portable).
class SeededRandom {
  public:
    explicit SeededRandom(uint64_t seed) : state_(seed) {}

    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1).
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    // Uniform in [0, n); n > 0.
    uint64_t below(uint64_t n) { return next() % n; }
    bool chance(double p) { return p > 0.0 && unit() < p; }

  private:
    uint64_t state_;
};

}  // namespace tamor::sim
