/*
 * Turns the page's point definitions into runtime points, and converts between plain numbers and
 * the CIP values held in tags. Reading a SimPointDef first refuses a repeated object key through
 * read_unique, then hands the object or positional array to the generic schema reader, which works
 * from the field table below. from_def fills the runtime defaults. The type-name index chosen by
 * data_type_to_cip picks the storage form in number_as_tag_value and point_to_cip_value, and the
 * reading form in cip_value_number. clamp_value and display_text apply a point's bounds and its
 * shown text.
 */
#include "zel_enip/sim/sim_point.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "zel_enip/packets/cip_data_types.hpp"
#include "zel_enip/packets/cip_value.hpp"
#include "zel_enip/server/encode_atomic.hpp"
#include "zel_enip/sim/strict_json.hpp"

namespace zel_enip::sim {

namespace {

// The field table lives on a derived record so that SimPointDef's own codec can
// add the duplicate-key check in front of the generic reader.
struct SimPointDefFields : SimPointDef {};

// The position of each name is the number tag_type_of casts to CipDataType. Reordering or
// inserting a name therefore changes the stored type of every point using a later name; the tests
// pin bool at 0 through lint at 7.
constexpr std::array<std::string_view, 8> kTypeNames{"bool", "sint", "int", "dint", "real", "string", "dword", "lint"};

}  // namespace

}  // namespace zel_enip::sim

namespace platform::json {

// The tuple order is the positional array order for reading and the key order for writing. Only
// key and name are required; an absent field keeps the member initialiser of SimPointDef. The name
// appears in reader errors such as "expected struct SimPointDef with 15 elements".
template <>
struct Schema<zel_enip::sim::SimPointDefFields> {
  using T = zel_enip::sim::SimPointDef;
  static constexpr std::string_view name = "SimPointDef";
  static constexpr auto fields = std::make_tuple(
      required("key", &T::key), required("name", &T::name), field("data_type", &T::data_type),
      field("element_count", &T::element_count), field("base", &T::base), field("variance", &T::variance),
      field("noise", &T::noise), field("period_ms", &T::period_ms), field("min", &T::min), field("max", &T::max),
      field("decimals", &T::decimals), field("unit", &T::unit), field("writable", &T::writable),
      field("is_bool", &T::is_bool), field("source", &T::source));
};

// The derived record that read_unique reads back is moved into a plain SimPointDef, so callers
// never see SimPointDefFields.
Result<zel_enip::sim::SimPointDef> Codec<zel_enip::sim::SimPointDef>::read(const Json& value) {
  return zel_enip::sim::read_unique<zel_enip::sim::SimPointDef, zel_enip::sim::SimPointDefFields>(value);
}

// The value is copied into the derived record so that the generic writer, using the table above,
// emits every field in table order. An empty optional is written as null.
Json Codec<zel_enip::sim::SimPointDef>::write(const zel_enip::sim::SimPointDef& value) {
  return Codec<zel_enip::sim::SimPointDefFields>::write(zel_enip::sim::SimPointDefFields{value});
}

}  // namespace platform::json

namespace zel_enip::sim {

std::string default_data_type() { return "real"; }
std::string default_source() { return "wave"; }

// A period of 0 becomes 1 so the wave step's t_ms / period_ms never divides by zero. An empty
// source becomes "wave", and an absent unit or decimals becomes "" or 0.
Point Point::from_def(const SimPointDef& def) {
  Point p;
  p.key = def.key;
  p.name = def.name;
  p.data_type = def.data_type;
  p.unit = def.unit.value_or(std::string());
  p.source = def.source.empty() ? default_source() : def.source;
  p.base = def.base;
  p.variance = def.variance;
  p.noise = def.noise;
  p.period_ms = def.period_ms == 0 ? 1.0 : static_cast<double>(def.period_ms);
  p.min = def.min;
  p.max = def.max;
  p.decimals = def.decimals.value_or(0);
  p.writable = def.writable;
  p.is_bool = def.is_bool;
  return p;
}

// Linear scan with exact comparison, so "Dint", "dint " or "" all fall through to REAL.
std::uint8_t data_type_to_cip(std::string_view name) noexcept {
  for (std::size_t i = 0; i < kTypeNames.size(); ++i)
    if (kTypeNames[i] == name) return static_cast<std::uint8_t>(i);
  return static_cast<std::uint8_t>(CipDataType::Real);
}

CipDataType tag_type_of(std::string_view name) noexcept { return static_cast<CipDataType>(data_type_to_cip(name)); }

// tag_type matters only for Bytes, which carry no width or sign of their own. Eight bytes of a
// LINT tag are read little-endian as signed, and four bytes of a DWORD tag as unsigned. A double
// holds each integer exactly only up to 2^53.
std::optional<double> cip_value_number(const CipValue& value, CipDataType tag_type) noexcept {
  using Kind = CipValue::Kind;
  switch (value.kind()) {
    case Kind::Bool: return *value.get_if<bool>() ? 1.0 : 0.0;
    case Kind::Sint: return static_cast<double>(*value.get_if<std::int8_t>());
    case Kind::Int: return static_cast<double>(*value.get_if<std::int16_t>());
    case Kind::Dint: return static_cast<double>(*value.get_if<std::int32_t>());
    case Kind::Real: return static_cast<double>(*value.get_if<float>());
    case Kind::String: {
      const auto& text = *value.get_if<std::string>();
      double x = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), x);
      // The whole text must parse, so "12.5" gives 12.5 while "5 V" or an empty text has no
      // number.
      if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
      return x;
    }
    case Kind::Bytes: {
      const auto& bytes = *value.get_if<platform::Bytes>();
      if (tag_type == CipDataType::Lint && bytes.size() == 8) {
        return static_cast<double>(static_cast<std::int64_t>(platform::load_u64le(bytes.data())));
      }
      if (tag_type == CipDataType::Dword && bytes.size() == 4) return static_cast<double>(platform::load_u32le(bytes.data()));
      break;
    }
  }
  return std::nullopt;
}

CipValue number_as_tag_value(CipDataType type, double x) {
  switch (type) {
    case CipDataType::Real:
      return CipValue::of_real(platform::json::nearest_float(x));
    // to_chars without a format gives the shortest text that reads back to the same double, for
    // example 1450 as "1450". A failed conversion stores an empty string.
    case CipDataType::String: {
      std::array<char, 32> text{};
      const auto [end, ec] = std::to_chars(text.data(), text.data() + text.size(), x);
      return CipValue::of_string(ec == std::errc{} ? std::string(text.data(), end) : std::string());
    }
    case CipDataType::Dword: {
      // NaN goes to 0 before the clamp, because std::clamp passes NaN through and converting NaN
      // to an unsigned integer is undefined. For example, 305419896.4 rounds to 305419896
      // (0x12345678) and is stored low byte first.
      double r = std::isnan(x) ? 0.0 : std::round(x);
      r = std::clamp(r, 0.0, static_cast<double>(std::numeric_limits<std::uint32_t>::max()));
      platform::ByteWriter w(4);
      w.u32(static_cast<std::uint32_t>(r));
      return CipValue::of_bytes(std::move(w).take());
    }
    default: {
      // Bool from 0.5 up; the integers rounded halves away from zero and
      // limited to their range; LINT as its 8 bytes.
      const auto code = packets::cip_type_code(type);
      // The number is encoded into the type's wire bytes and decoded back into a CipValue, so the
      // rounding and range limits come from encode_atomic. The decode result is dereferenced
      // without a check.
      const auto bytes = server::encode_atomic(static_cast<std::uint8_t>(type), x);
      return *packets::decode_cip_value(code, bytes);
    }
  }
}

CipValue point_to_cip_value(double x, bool is_bool, std::string_view data_type) {
  // A digital point is 1 or 0 in its tag's type; NaN compares false.
  return number_as_tag_value(tag_type_of(data_type), is_bool ? (x >= 0.5 ? 1.0 : 0.0) : x);
}

// Crossed bounds end at max: x = 45 with min 50 and max 40 becomes 50, then 40. fmax and fmin
// return the other operand when one is NaN, so a NaN value with min 0 becomes 0.
double clamp_value(double x, std::optional<double> min, std::optional<double> max) noexcept {
  if (min) x = std::fmax(x, *min);
  if (max) x = std::fmin(x, *max);
  return x;
}

// The first snprintf call only measures the text. The second writes into the resized string, whose
// buffer has room for the terminator at index size(). If the number cannot be formatted, only the
// unit is appended. For example, 1449.96 with one decimal and unit RPM gives "1450.0 RPM".
std::string display_text(const Point& point, double value) {
  if (point.is_bool) return value >= 0.5 ? "On" : "Off";
  // decimals is 32-bit unsigned, so the cap keeps the precision argument a small positive int
  // instead of wrapping when cast.
  const int digits = static_cast<int>(std::min(point.decimals, kMaxDisplayDecimals));
  const int n = std::snprintf(nullptr, 0, "%.*f", digits, value);
  std::string out;
  if (n > 0) {
    out.resize(static_cast<std::size_t>(n));
    std::snprintf(out.data(), out.size() + 1, "%.*f", digits, value);
  }
  if (!point.unit.empty()) {
    out += ' ';
    out += point.unit;
  }
  return out;
}

}  // namespace zel_enip::sim
