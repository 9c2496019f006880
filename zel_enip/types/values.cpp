/*
 * Renders a CipValue's held alternative as display text, and supplies the default bind address and
 * the current wall-clock time in milliseconds.
 */
#include <chrono>
#include <cmath>
#include <cstdio>
#include <type_traits>

#include "zel_enip/types/types.hpp"

namespace zel_enip::types {

std::string CipValue::display_value() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          return v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, float>) {
          // NaN and infinities get fixed names; finite floats get four decimals, so 1.5f shows as
          // "1.5000".
          if (std::isnan(v)) return "NaN";
          if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
          char buf[64];
          std::snprintf(buf, sizeof buf, "%.4f", static_cast<double>(v));
          return buf;
        } else if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<T, Bytes>) {
          // Appended (see platform::json's expecting()): no false -Wrestrict at -O3.
          std::string text("[");
          text += platform::hex_bytes(v, ", ");
          text += ']';
          return text;
        } else {
          // Any remaining alternative must be a type std::to_string accepts, such as an integer.
          return std::to_string(v);
        }
      },
      v_);
}

// The IPv4 wildcard address, which binds on all interfaces.
std::string default_bind_addr() { return "0.0.0.0"; }

std::uint64_t now_ms() noexcept {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before the epoch gives a negative count, which is clamped to 0 instead of wrapping
  // to a huge unsigned value.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace zel_enip::types
