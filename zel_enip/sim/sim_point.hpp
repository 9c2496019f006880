// A simulated point: its definition as the page sends it, its runtime form and
// the rules that turn numbers into stored values and display texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/json.hpp"
#include "zel_enip/types/types.hpp"

namespace zel_enip::sim {

using types::CipDataType;
using types::CipValue;

// "real"
std::string default_data_type();
// "wave"
std::string default_source();

// Keys that couple the points: "mode" switches the drive points on above 0.5,
// "speedRef" is their set-point.
inline constexpr std::string_view kModeKey = "mode";
inline constexpr std::string_view kSpeedRefKey = "speedRef";
inline constexpr std::string_view kDriveSource = "drive";

struct SimPointDef {
  std::string key;
  std::string name;
  std::string data_type = default_data_type();
  std::uint16_t element_count = 1;
  double base = 0;
  double variance = 0;
  double noise = 0;
  std::uint64_t period_ms = 10000;
  std::optional<double> min;
  std::optional<double> max;
  std::optional<std::uint32_t> decimals;
  std::optional<std::string> unit;
  bool writable = false;
  bool is_bool = false;
  std::string source = default_source();
  friend bool operator==(const SimPointDef&, const SimPointDef&) = default;
};

struct Point {
  std::string key;
  std::string name;
  std::string data_type;
  std::string unit;     // empty: none
  std::string source;   // never empty
  double base = 0;
  double variance = 0;
  double noise = 0;
  double period_ms = 1;  // never 0
  std::optional<double> min;
  std::optional<double> max;
  std::uint32_t decimals = 0;
  bool writable = false;
  bool is_bool = false;

  static Point from_def(const SimPointDef& def);
  bool is_drive() const noexcept { return source == kDriveSource; }
  friend bool operator==(const Point&, const Point&) = default;
};

// Exact, case-sensitive type name to type index; anything unknown is REAL (4).
std::uint8_t data_type_to_cip(std::string_view name) noexcept;
CipDataType tag_type_of(std::string_view name) noexcept;

// Bool 1/0, the integers and Real widened, a text that reads whole as a number; the
// 8 Bytes of a LINT tag and the 4 of a DWORD tag; nothing else has a number.
std::optional<double> cip_value_number(const CipValue& value, CipDataType tag_type = CipDataType::Real) noexcept;

// The value a tag of `type` holds for `x`: Bool from 0.5 up, the integer types
// rounded halves away from zero and limited to their range (NaN as 0), LINT as
// 8 Bytes, DWORD as 4 (0 to 4294967295), STRING as the number's shortest text,
// REAL as the nearest single.
CipValue number_as_tag_value(CipDataType type, double x);

// The value stored for `x` in the point's tag, of the tag's declared type; a
// digital point stores 1 from 0.5 up, else 0.
CipValue point_to_cip_value(double x, bool is_bool, std::string_view data_type);

// min first, then max, so max wins when they cross; a NaN bound or value gives
// the other operand.
double clamp_value(double x, std::optional<double> min, std::optional<double> max) noexcept;

// Digits after the point in a display text, at most this many.
inline constexpr std::uint32_t kMaxDisplayDecimals = 65535;

// "On"/"Off" for a digital point, else fixed-point with `decimals` digits and
// " unit" when there is a unit.
std::string display_text(const Point& point, double value);

}  // namespace zel_enip::sim

namespace platform::json {

// An object (exact keys, others ignored, none twice, "key" and "name" required)
// or a positional array of 2 to 15 elements in field order.
template <>
struct Codec<zel_enip::sim::SimPointDef> {
  static std::string expecting() { return "struct SimPointDef"; }
  static Result<zel_enip::sim::SimPointDef> read(const Json& value);
  static Json write(const zel_enip::sim::SimPointDef& value);
};

}  // namespace platform::json
