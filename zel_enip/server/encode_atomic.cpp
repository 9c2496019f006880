#include "zel_enip/server/encode_atomic.hpp"

#include <cfloat>
#include <cmath>
#include <limits>

#include "zel_enip/types/types.hpp"

namespace zel_enip::server {

namespace {

using types::CipDataType;

// Rounded and clamped to [lo, hi]; the clamp happens on the double so that the
// conversion never sees an out-of-range value (for LINT, hi is 2^63 itself).
std::int64_t round_clamped(double value, double lo, double hi, std::int64_t lo_int, std::int64_t hi_int) {
  if (std::isnan(value)) return 0;
  const double r = std::round(value);
  if (r <= lo) return lo_int;
  if (r >= hi) return hi_int;
  return static_cast<std::int64_t>(r);
}

template <class T>
std::int64_t round_to(double value) {
  using L = std::numeric_limits<T>;
  return round_clamped(value, static_cast<double>(L::min()), static_cast<double>(L::max()), L::min(), L::max());
}

// Nearest single, with infinities for what lies beyond the largest single.
float to_single(double value) {
  constexpr double kMax = FLT_MAX;
  constexpr double kHalfUlpAboveMax = 0x1p103;  // FLT_MAX + this rounds to infinity
  if (std::isfinite(value) && std::fabs(value) > kMax) {
    const float sign = value < 0 ? -1.0f : 1.0f;
    return std::fabs(value) < kMax + kHalfUlpAboveMax ? sign * FLT_MAX
                                                       : sign * std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(value);
}

}  // namespace

platform::Bytes encode_atomic(std::uint8_t type_index, double value) {
  platform::ByteWriter w(8);
  switch (static_cast<CipDataType>(type_index)) {
    case CipDataType::Bool:
      w.u8(value >= 0.5 ? 1 : 0);
      break;
    case CipDataType::Sint:
      w.u8(static_cast<std::uint8_t>(round_to<std::int8_t>(value)));
      break;
    case CipDataType::Int:
      w.u16(static_cast<std::uint16_t>(round_to<std::int16_t>(value)));
      break;
    case CipDataType::Dint:
      w.u32(static_cast<std::uint32_t>(round_to<std::int32_t>(value)));
      break;
    case CipDataType::Real:
      w.f32(to_single(value));
      break;
    case CipDataType::Lint:
      w.u64(static_cast<std::uint64_t>(round_to<std::int64_t>(value)));
      break;
    default:  // STRING, DWORD and indexes outside the table
      break;
  }
  return std::move(w).take();
}

}  // namespace zel_enip::server
