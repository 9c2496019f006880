/*
 * Seeds and steps a xorshift generator over one 64-bit state word. Clock seeding turns the time
 * since the epoch into a seed, and next_unit scales the top 53 bits into [0, 1).
 */
#include "zel_enip/sim/rng.hpp"

#include <chrono>
#include <cmath>

namespace zel_enip::sim {

// Bit 0 is forced on so the seed is never zero. From a zero state the three shift-xors would
// return zero forever.
std::uint64_t Rng::seed_for(std::int64_t seconds, std::uint32_t nanoseconds) noexcept {
  if (seconds < 0) return kFallbackSeed;
  // Unsigned arithmetic wraps, which is the modulo wanted here.
  return (static_cast<std::uint64_t>(seconds) * 1'000'000'000ull + nanoseconds) | 1ull;
}

Rng Rng::from_clock() noexcept {
  using namespace std::chrono;
  const auto since = system_clock::now().time_since_epoch();
  const auto ns = duration_cast<nanoseconds>(since);
  if (ns.count() < 0) return Rng(kFallbackSeed);
  const auto s = duration_cast<seconds>(ns);
  return Rng(seed_for(s.count(), static_cast<std::uint32_t>((ns - s).count())));
}

double Rng::next_unit() noexcept {
  std::uint64_t x = state_;
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  state_ = x;
  // The top 53 bits fill a double's mantissa exactly, so every result is a multiple of 2^-53. For
  // example, x >> 11 at most 2^53 - 1 gives just under 1.
  return std::ldexp(static_cast<double>(x >> 11), -53);
}

}  // namespace zel_enip::sim
