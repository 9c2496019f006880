// The point-update loop's noise source: xorshift over one 64-bit word.
#pragma once

#include <cstdint>

namespace zel_enip::sim {

class Rng {
 public:
  // Used when the clock reads earlier than the Unix epoch.
  static constexpr std::uint64_t kFallbackSeed = 0x9E3779B97F4A7C15ull;

  explicit Rng(std::uint64_t state) noexcept : state_(state) {}

  // Seeded from the system clock: (s * 1e9 + ns) mod 2^64 with bit 0 set.
  static Rng from_clock() noexcept;
  // The seed from_clock uses for a time since the epoch (negative: before it).
  static std::uint64_t seed_for(std::int64_t seconds, std::uint32_t nanoseconds) noexcept;

  // The next number in [0, 1).
  double next_unit() noexcept;
  // A uniform term in [-amplitude, amplitude): ((u - 0.5) * 2) * amplitude.
  double noise(double amplitude) noexcept { return ((next_unit() - 0.5) * 2.0) * amplitude; }

  std::uint64_t state() const noexcept { return state_; }

 private:
  std::uint64_t state_;
};

}  // namespace zel_enip::sim
