#pragma once
// Small deterministic hashing and random numbers: the same description always gives the same music and
// the same seed catalogue, on every machine (the standard distributions differ between libraries).
#include <cstdint>
#include <string_view>

namespace vt::refservice {

// 64-bit FNV-1a.
std::uint64_t fnv1a(std::string_view text);

// SplitMix64: a small, fast generator with a fixed output sequence for a seed.
class Rng {
  public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next();
    // Uniform in [0, bound); bound > 0.
    std::uint64_t below(std::uint64_t bound) { return next() % bound; }
    // Uniform in [lo, hi].
    int between(int lo, int hi) {
        return lo + static_cast<int>(below(static_cast<std::uint64_t>(hi - lo + 1)));
    }
    // Uniform in [0, 1).
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

  private:
    std::uint64_t state_;
};

} // namespace vt::refservice
