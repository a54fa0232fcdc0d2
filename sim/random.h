// The supply's seeded noise source (splitmix64): the same seed gives the same
// sequence on every platform and compiler.
#pragma once

#include <cstdint>

namespace sim {

class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  // Uniform in [-1, 1).
  double uniform() { return double(next() >> 11) * (2.0 / 9007199254740992.0) - 1.0; }

  // Bell-shaped noise of standard deviation 1, bounded to about +-3.5 (the
  // sum of four uniforms), so that a zero reading with a small offset never
  // turns negative by noise alone.
  double bell() { return (uniform() + uniform() + uniform() + uniform()) * 0.8660254037844386; }

 private:
  std::uint64_t state_;
};

}  // namespace sim
