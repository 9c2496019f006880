/*
 * Builds the reader's failure messages, parses text into an ordered JSON tree and rounds doubles
 * to floats without an undefined conversion. describe feeds both invalid_type and invalid_value,
 * so every message names the found value the same way. Codec<float>::read relies on nearest_float,
 * and read_arg in the header composes the two argument texts.
 */
#include <cfloat>
#include <cmath>
#include <limits>

#include "platform/json/json.hpp"

namespace platform::json {

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: {
      const double d = value.get<double>();
      // Finite values use the writer's shortest form, so 65536.0 shows as `65536`; NaN and the
      // infinities get fixed names instead.
      return "floating point `" + (std::isfinite(d) ? shortest_text(d) : std::string(std::isnan(d) ? "NaN" : d < 0 ? "-inf" : "inf")) + "`";
    }
    // The string appears as the writer prints it, quotes and escapes included, so "5" shows as
    // string "5".
    case Json::value_t::string: return "string " + write_json(value);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: break;
  }
  return "no value";
}

Error invalid_type(const Json& found, std::string_view expected) {
  return fail("invalid type: " + describe(found) + ", expected " + std::string(expected));
}

Error invalid_value(const Json& found, std::string_view expected) {
  return fail("invalid value: " + describe(found) + ", expected " + std::string(expected));
}

Error invalid_length(std::size_t length, std::string_view expected) {
  return fail("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

Error missing_field(std::string_view name) { return fail("missing field `" + std::string(name) + "`"); }

Error unknown_variant(std::string_view name, const std::vector<std::string_view>& variants) {
  std::string text = "unknown variant `" + std::string(name) + "`, expected ";
  // An empty table still yields a complete sentence.
  if (variants.empty()) return fail(text + "no variants");
  // With one name the text reads expected `run`; with several it reads expected one of `idle`,
  // `run`.
  text += variants.size() == 1 ? "`" : "one of `";
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (i != 0) text += "`, `";
    text += variants[i];
  }
  return fail(text + "`");
}

Result<Json> parse_json(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::parse_error& e) {
    // parse_error is caught before the general exception it derives from, so only syntax errors
    // carry a byte position; empty text reports byte 1.
    return fail("invalid JSON at byte " + std::to_string(e.byte));
  } catch (const Json::exception&) {
    return fail("invalid JSON");
  }
}

float nearest_float(double value) {
  // Converting a double beyond the float range is undefined; round it by hand the
  // way the hardware would: past the midpoint above FLT_MAX lies infinity.
  if (std::isfinite(value) && std::fabs(value) > FLT_MAX) {
    // The last unit of FLT_MAX is 2^104, so the midpoint between it and 2^128 lies 2^103 above it.
    constexpr double kHalfUlpAboveMax = 0x1p103;
    const float sign = value < 0 ? -1.0f : 1.0f;
    // At the exact midpoint the strict test fails and infinity is chosen. That matches
    // round-to-even, because FLT_MAX has an odd last bit.
    return std::fabs(value) < static_cast<double>(FLT_MAX) + kHalfUlpAboveMax
               ? sign * FLT_MAX
               : sign * std::numeric_limits<float>::infinity();
  }
  // NaN, the infinities and in-range values convert directly.
  return static_cast<float>(value);
}

Result<float> Codec<float>::read(const Json& value) {
  if (!value.is_number()) return invalid_type(value, expecting());
  // Integers are taken as doubles first and then rounded to the nearest float.
  return nearest_float(value.get<double>());
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

// Key comes before command here, the reverse of missing_key_text.
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view message) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(message);
}

}  // namespace platform::json
